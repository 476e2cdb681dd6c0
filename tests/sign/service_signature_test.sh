#!/bin/sh
# The service's script on a DESTDIR install: without a trusted key it runs the unsigned
# module as ever; once the install holds a public key (as a package built with a signing
# key does), it runs only a module signed by that key, refusing the unsigned one.
# usage: service_signature_test.sh CMAKE BUILD_DIR
set -eu
cmake_command=$1
build=$2

fail() { echo "service_signature_test: $*" >&2; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/zucollector-service-sign-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

DESTDIR="$root/stage" "$cmake_command" --install "$build" --prefix /usr >/dev/null
stage=$root/stage/usr
collect=$stage/libexec/zucollector/zucollector-collect
module=$stage/lib/zucollector/libzucollector.so.4
keys=$stage/share/zucollector/keys
# A build with a signing key installed its own key and a signed module: start unsigned.
rm -rf "$keys"
"$stage/bin/zusign" keygen "$root/release" >/dev/null
cp "$build/lib/libzucollector.so.4" "$module"

cat >"$root/script.json" <<'SCRIPT'
{"setup": {"rc": 0, "response": {"config": {}}}, "unmatched": {"rc": 0, "response": {"result": {}}}}
SCRIPT
printf '{"api_script": "%s"}\n' "$root/script.json" >"$root/config.json"
unset LD_LIBRARY_PATH
export ZU_CONFIG="$root/config.json" ZUCOLLECTOR_TEXTFILE_DIRECTORY="$root/none"
run() { STATE_DIRECTORY="$root/state-$1" "$collect" 2>"$root/err" >/dev/null; }

if "$stage/bin/zusign" verify "$root/release.pub" "$module" >/dev/null 2>&1; then
  fail "the build's module is signed by a key made just now"
fi
# Without a key, the unsigned module runs.
run unsigned || fail "without a trusted key the script failed: $(cat "$root/err")"

# With the package's key, the unsigned module is refused with zucollect's one line.
mkdir -p "$keys"
cp "$root/release.pub" "$keys/release.pub"
status=0
run refused || status=$?
[ "$status" -eq 1 ] || fail "an unsigned module beside a trusted key: status $status"
grep -qx "zucollect: module $module refused: it carries no signing block, and --require-signature asks for a valid signature" \
  "$root/err" || fail "the refusal: $(cat "$root/err")"

# Signed by that key, it runs.
"$stage/bin/zusign" sign "$root/release.key" "$module" >/dev/null
run signed || fail "a signed module was not run: $(cat "$root/err")"
[ -s "$root/state-signed/report.json" ] || fail "no report from the signed module"
echo "service script: a trusted key makes it require a signed module"
