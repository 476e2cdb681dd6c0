#!/bin/sh
# The installed tree: `cmake --install` into a temporary DESTDIR, its layout, then the
# installed zucollect run from there: --version, and one request without system information or
# detection (its framework answers scripted, so nothing of the machine is needed).
# usage: zucollect_install_test.sh CMAKE BUILD_DIR [EMULATOR words joined by '|']
set -eu
cmake_command=$1
build=$2
emulator=$(printf '%s' "${3:-}" | tr '|' ' ')

root=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-install-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

expected_version="zucollect (zucollector) 4.3.4125.0
libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)"

fail() { echo "zucollect_install_test: $*" >&2; exit 1; }

DESTDIR="$root/stage" "$cmake_command" --install "$build" --prefix /opt/zu >/dev/null
program="$root/stage/opt/zu/bin/zucollect"
libdir="$root/stage/opt/zu/lib/zucollector"
for file in "$program" "$libdir/libzucollector.so.4" "$libdir/libzuapi.so.4" \
            "$libdir/libzuutils.so.4" "$libdir/libzuheap.so.4" \
            "$root/stage/opt/zu/share/zucollector/catalog.json" "$root/stage/opt/zu/bin/zusign" \
            "$root/stage/opt/zu/share/man/man1/zusign.1.gz"; do
  [ -f "$file" ] || fail "not installed: $file"
done
# The public header in a directory of the project's own, not at the top of include/.
[ -f "$root/stage/opt/zu/include/zucollector/zu_collector.h" ] ||
  fail "the header is not installed as include/zucollector/zu_collector.h"
[ -z "$(find "$root/stage/opt/zu/include" -maxdepth 1 -type f)" ] ||
  fail "headers at the top of include/: $(ls "$root/stage/opt/zu/include")"

# The build tree must not be what makes the installed program work.
unset LD_LIBRARY_PATH ZU_CONFIG

version=$($emulator "$program" --version) || fail "--version failed"
# The third line is the module's signature: none, or (in a build with a signing key) the
# installed key's.
signature=$(printf '%s\n' "$version" | sed -n 3p)
[ "$(printf '%s\n' "$version" | sed -n 1,2p)" = "$expected_version" ] ||
  fail "--version printed: $version"
case "$signature" in
  "libzucollector.so.4: not signed" | "libzucollector.so.4: signed by key "*" ($root/stage/opt/zu/share/zucollector/keys/"*) ;;
  *) fail "--version says of the signature: $signature" ;;
esac

cat >"$root/script.json" <<'SCRIPT'
{"setup": {"rc": 0, "response": {"config": {"installed": true}}}}
SCRIPT
printf '{"api_script": "%s"}\n' "$root/script.json" >"$root/config.json"
report=$(ZU_CONFIG="$root/config.json" $emulator "$program" --no-detection --no-system-info) ||
  fail "the request failed with status $?"
[ "$report" = '{"result":{"config":{"config":{"installed":true}}}}' ] ||
  fail "the request printed: $report"
echo "installed tree: zucollect --version and a request work"
