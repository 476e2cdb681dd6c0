#!/bin/sh
# The -dev package's promises, on an install into a temporary DESTDIR: zucollector.pc names
# the installed header and module; both public headers compile as strict C99; and the host
# in C of modules/libzucollector/README.md, compiled as it stands, loads the module, sends
# one request with the settings' token (scripted framework answers) and prints the report,
# while a refused token prints nothing and fails.
# usage: c_host_test.sh CMAKE BUILD_DIR README COMPILER [EMULATOR words joined by '|']
set -eu
cmake_command=$1
build=$2
readme=$3
compiler=$4
emulator=$(printf '%s' "${5:-}" | tr '|' ' ')
command -v pkg-config >/dev/null 2>&1 || { echo "pkg-config is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zucollector-host-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
fail() { echo "c_host_test: $*" >&2; exit 1; }

DESTDIR="$work/stage" "$cmake_command" --install "$build" --prefix /usr >/dev/null
export PKG_CONFIG_PATH="$work/stage/usr/share/pkgconfig"
pc() { pkg-config --define-variable=prefix="$work/stage/usr" "$@" zucollector; }
[ "$(pkg-config --variable=module zucollector)" = /usr/lib/zucollector/libzucollector.so.4 ] ||
  fail "zucollector.pc names the module $(pkg-config --variable=module zucollector)"
module=$(pc --variable=module)
[ -f "$module" ] || fail "no module at $module"
# A module built with a sanitizer needs its runtime loaded before anything else, which a
# plain host does not do; the host is proven on the builds without one.
if readelf -d "$module" | grep -q 'NEEDED.*lib[at]san\.so'; then
  echo "the module is built with a sanitizer, whose runtime a plain C host does not load first"
  exit 77
fi
[ -f "$(pc --variable=includedir)/zucollector/zu_collector.h" ] || fail "no header below includedir"
cflags=$(pc --cflags)
strict="-x c -std=c99 -Wall -Wextra -pedantic -Werror"

# Both headers, in C, with their constants used.
cat >"$work/headers.c" <<'C'
#include <zucollector/zu_collector.h>
#include <zucollector/zu_method_sets.h>
int main(void) {
    int32_t (*invoke)(const wchar_t*, wchar_t**) = zu_collector_invoke;
    return invoke != 0 && zu_default_method_ids[ZU_DEFAULT_METHOD_ID_COUNT - 1] == 2000 &&
                   zu_optional_method_ids[0] == 1003 && zu_always_run_method_ids[0] == 100
               ? 0
               : 1;
}
C
$compiler $strict $cflags -c "$work/headers.c" -o "$work/headers.o" || fail "the headers are not C99"

# The README's host, the code block that follows the line "```c".
sed -n '/^```c$/,/^```$/p' "$readme" | sed '1d;$d' >"$work/host.c"
[ -s "$work/host.c" ] || fail "no C host in $readme"
$compiler $strict $cflags "$work/host.c" -o "$work/host" || fail "the README's host does not compile"

cat >"$work/script.json" <<'SCRIPT'
{"setup": {"rc": 0, "response": {"config": {"hosted": true}}}, "unmatched": {"rc": 0, "response": {"result": {}}}}
SCRIPT
printf '{"api_script": "%s", "security_token": "t-7731"}\n' "$work/script.json" >"$work/settings.json"
chmod 0600 "$work/settings.json"
unset LD_LIBRARY_PATH
out=$(ZU_CONFIG="$work/settings.json" ZU_TOKEN=t-7731 $emulator "$work/host" "$module") ||
  fail "the host failed: $out"
case "$out" in
  '{"result":{"config":{"config":{"hosted":true}}'*) ;;
  *) fail "the host printed: $out" ;;
esac
status=0
refused=$(ZU_CONFIG="$work/settings.json" ZU_TOKEN=other $emulator "$work/host" "$module") || status=$?
[ "$status" -eq 1 ] && [ -z "$refused" ] || fail "a refused token: status $status, printed $refused"
echo "c host: zucollector.pc, the C headers and the README's host work"
