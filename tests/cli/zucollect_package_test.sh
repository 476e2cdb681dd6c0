#!/bin/sh
# The Debian package: built with cpack into a temporary directory, its control fields
# checked, its contents unpacked and the packaged zucollect run from there (which also
# shows that stripping kept the module's version sections).
# usage: zucollect_package_test.sh CPACK BUILD_DIR ARCHITECTURE [EMULATOR words joined by '|'
#        [STRIP]]
# An empty ARCHITECTURE accepts the package's own. STRIP, when given, is the strip program
# the package is built with instead of the build's own. Exits 77 (skipped) where dpkg-deb
# or the STRIP program is missing.
set -eu
cpack_command=$1
build=$2
architecture=$3
emulator=$(printf '%s' "${4:-}" | tr '|' ' ')
strip_program=${5:-}

command -v dpkg-deb >/dev/null 2>&1 || { echo "dpkg-deb is not installed"; exit 77; }
command -v readelf >/dev/null 2>&1 || { echo "readelf is not installed"; exit 77; }
set --  # cpack's extra arguments
if [ -n "$strip_program" ]; then
  [ -x "$strip_program" ] || { echo "no strip program $strip_program"; exit 77; }
  set -- -D "CPACK_ZU_STRIP=$strip_program"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-package-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

expected_version="zucollect (zucollector) 4.3.4125.0
libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)"

fail() { echo "zucollect_package_test: $*" >&2; exit 1; }

(cd "$build" && "$cpack_command" -G DEB -B "$root/out" "$@" >"$root/cpack.log" 2>&1) ||
  { cat "$root/cpack.log" >&2; fail "cpack failed"; }
[ -z "$strip_program" ] || grep -qF "stripped with $strip_program," "$root/cpack.log" ||
  { cat "$root/cpack.log" >&2; fail "the package was not stripped with $strip_program"; }
package=$(ls "$root/out"/zucollector_4.3.4125_*.deb 2>/dev/null || true)
[ -n "$package" ] && [ -f "$package" ] || fail "no single package; cpack made: $(ls "$root/out")"
[ -n "$architecture" ] || architecture=$(dpkg-deb --field "$package" Architecture)
[ "$(basename "$package")" = "zucollector_4.3.4125_${architecture}.deb" ] ||
  fail "package file name: $(basename "$package")"

field() { dpkg-deb --field "$package" "$1"; }
[ "$(field Package)" = zucollector ] || fail "Package: $(field Package)"
[ "$(field Version)" = 4.3.4125 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for dependency in libc6 libstdc++6; do
  case ", $depends," in
    *", $dependency "*|*", $dependency,"*) ;;
    *) fail "Depends lacks $dependency: $depends" ;;
  esac
done

dpkg-deb --extract "$package" "$root/tree"
elf_files="usr/bin/zucollect usr/lib/zucollector/libzucollector.so.4
  usr/lib/zucollector/libzuapi.so.4 usr/lib/zucollector/libzuutils.so.4
  usr/lib/zucollector/libzuheap.so.4"
for file in $elf_files usr/share/zucollector/catalog.json \
            usr/share/zucollector/report.schema.json usr/share/man/man1/zucollect.1.gz \
            usr/share/bash-completion/completions/zucollect \
            usr/share/doc/zucollector/copyright usr/share/doc/zucollector/changelog.gz \
            usr/share/zucollector/zucollector.rules.yml usr/libexec/zucollector/zucollector-collect \
            lib/systemd/system/zucollector.service lib/systemd/system/zucollector.timer; do
  [ -f "$root/tree/$file" ] || fail "not in the package: /$file"
done
grep -qx 'ExecStart=/usr/libexec/zucollector/zucollector-collect' \
  "$root/tree/lib/systemd/system/zucollector.service" ||
  fail "zucollector.service does not run /usr/libexec/zucollector/zucollector-collect"

# Stripped: no symbol table left in any of the package's programs and libraries.
for file in $elf_files; do
  sections=$(readelf -S -W "$root/tree/$file") || fail "readelf failed on /$file"
  case "$sections" in *" .symtab "*) fail "not stripped: /$file" ;; esac
done

# Documents compressed as Debian wants them: gzip at maximum compression, without a name
# or time stamp (bytes 4-7 of the header are the time stamp).
for file in usr/share/man/man1/zucollect.1.gz usr/share/doc/zucollector/changelog.gz; do
  gzip -t "$root/tree/$file" || fail "not gzip: /$file"
  [ "$(od -An -tx1 -j3 -N5 "$root/tree/$file" | tr -d ' ')" = 0000000000 ] ||
    fail "/$file carries a name or a time stamp"
done
# No maintainer scripts: the private libraries need no ldconfig, and the timer stays
# disabled and stopped until the administrator enables it.
dpkg-deb --ctrl-tarfile "$package" | tar -t | grep -Eq '(postinst|postrm)$' &&
  fail "the package has maintainer scripts"

unset LD_LIBRARY_PATH ZU_CONFIG
version=$($emulator "$root/tree/usr/bin/zucollect" --version) || fail "--version failed"
[ "$version" = "$expected_version" ] ||
  fail "--version printed: $version"
echo "package: $(basename "$package"), Depends: $depends"
