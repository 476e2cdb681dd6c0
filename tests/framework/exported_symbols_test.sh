#!/bin/sh
# What the installed libraries export: `cmake --install` into a temporary DESTDIR, then
# every symbol that each library in lib/zucollector defines for the dynamic linker must
# belong to its interface, and none may be a test hook; nor may the hooks' code be in the
# installed libzuapi.so.4 at all, hidden (its symbol table, where it has one). The same
# checks run on the build tree's test build of libzuapi.so.4 must find the hooks, so that
# they are known to see them.
# usage: exported_symbols_test.sh CMAKE NM BUILD_DIR TEST_BUILD_OF_LIBZUAPI
set -eu
cmake_command=$1
nm_command=$2
build=$3
test_build=$4

root=$(mktemp -d "${TMPDIR:-/tmp}/zu-exports-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

fail() { echo "exported_symbols_test: $*" >&2; exit 1; }

# The hooks of the test build (framework/testing/include/zu_testing/zu_api_testing.h).
hooks='^(zuApiSetThreadScript|zuApiClearThreadScript|zuParamHandlerFailNext|zuParamHandlerConstructedCount|zuParamHandlerInitialisedCount|zuSelfProtectionRegistrationCount|zuApiRequestLiveReads)\b'

# Each library's interface, as demangled names: its public header's classes and functions.
interface() {
  case $1 in
    libzuheap.so.4) echo '^(ZuJson|ZuJsonFactory)::' ;;
    libzuutils.so.4) echo '^(ZuCallTree|ZuConfigurations)::|^(typeinfo|typeinfo name|vtable) for (ZuCallTree|ZuConfigurations)$' ;;
    libzuapi.so.4) echo '^zu_api_(setup|invoke|free)$|^(ZuSelfProtection|DiagnoseParamHandler|ZuStaticDb::Method)::|^Singleton<DiagnoseParamHandler>::m_(instance|CS)$|^(typeinfo|typeinfo name|vtable) for (ZuSelfProtection|DiagnoseParamHandler)$' ;;
    libzucollector.so.4) echo '^zu_collector_(init|invoke|teardown|free)$' ;;
    *) return 1 ;;
  esac
}

# The demangled names of the symbols that FILE defines for the dynamic linker.
exports() { "$nm_command" -D --defined-only -C "$1" | sed -E 's/^[0-9a-f]* *[A-Za-z] //'; }

DESTDIR="$root/stage" "$cmake_command" --install "$build" --prefix /usr >/dev/null
libdir="$root/stage/usr/lib/zucollector"
[ -d "$libdir" ] || fail "nothing installed in lib/zucollector"

# Exactly the module and the three framework libraries, and no second libzuapi anywhere.
libraries=$(cd "$libdir" && ls)
[ "$libraries" = "libzuapi.so.4
libzucollector.so.4
libzuheap.so.4
libzuutils.so.4" ] || fail "lib/zucollector holds: $libraries"
copies=$(find "$root/stage" -name 'libzuapi*' | wc -l)
[ "$copies" -eq 1 ] || fail "libzuapi is installed $copies times: $(find "$root/stage" -name 'libzuapi*')"

for library in $libraries; do
  pattern=$(interface "$library") || fail "no interface known for $library"
  names=$(exports "$libdir/$library")
  [ -n "$names" ] || fail "$library exports nothing"
  found=$(printf '%s\n' "$names" | grep -E "$hooks" || true)
  [ -z "$found" ] || fail "$library exports test hooks: $found"
  stray=$(printf '%s\n' "$names" | grep -Ev "$pattern" || true)
  [ -z "$stray" ] || fail "$library exports what is not its interface: $stray"
  echo "$library: $(printf '%s\n' "$names" | wc -l) symbols, all of its interface"
done

# The code behind the hooks, which only the test build has, exported or not.
hidden='zu_live::SystemRoot::useComponentWalk|zu_live::SystemRoot::reads|zu_live::RootMemory::count|zu_live::RootMemory::reads'
all_symbols() { "$nm_command" -C "$1" 2>/dev/null | sed -E 's/^[0-9a-f]* *[A-Za-z] //'; }
if [ -n "$(all_symbols "$libdir/libzuapi.so.4")" ]; then
  found=$(all_symbols "$libdir/libzuapi.so.4" | grep -E "$hooks|$hidden" || true)
  [ -z "$found" ] || fail "libzuapi.so.4 holds the code of test hooks: $found"
  [ -n "$(all_symbols "$test_build" | grep -E "$hidden")" ] || fail "the test build has no hidden hooks"
  echo "libzuapi.so.4: no test hook's code, hidden or not"
else
  echo "libzuapi.so.4 has no symbol table: only its exports were checked"
fi

# The check sees hooks where they are: in the test build, every one of them.
wanted=$(printf '%s\n' "$hooks" | sed -E 's/^\^\(//; s/\)\\b$//' | tr '|' '\n' | sort)
present=$(exports "$test_build" | grep -Eo "$hooks" | sort -u)
[ "$present" = "$wanted" ] || fail "the test build $test_build exports the hooks: $present"
echo "test build: all $(printf '%s\n' "$wanted" | wc -l) hooks, none of them installed"
