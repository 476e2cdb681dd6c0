#!/bin/sh
# The binary packages that debian/ builds: their control fields, their contents, the ELF
# properties of the packaged module and programs after dh_strip, and the packaged zucollect
# run from the unpacked tree (--version, which reads the module's version sections, and one
# request answered from a script).
# usage: zucollect_package_test.sh RUNTIME_DEB DEV_DEB ARCHITECTURE SUGGESTS
#        [EMULATOR words joined by '|']
# SUGGESTS is the Suggests field expected ("" for none).
set -eu
package=$1
dev_package=$2
architecture=$3
expected_suggests=$4
emulator=$(printf '%s' "${5:-}" | tr '|' ' ')

version=4.3.4125
expected_version="zucollect (zucollector) 4.3.4125.0
libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)"
# What the module and its libraries link, and nothing more (librpm and libsqlite3 are
# loaded only where a root has an rpm database).
expected_depends="libc6 libgcc-s1 libnettle8 libstdc++6 libsystemd0"

root=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-package-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

fail() { echo "zucollect_package_test: $(basename "$package"): $*" >&2; exit 1; }

field() { dpkg-deb --field "$1" "$2"; }
# The package names of a relation field, sorted, without versions.
names() { printf '%s\n' "$1" | tr ',' '\n' | sed 's/[(:].*//; s/ //g' | grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//'; }

# ---- control fields
[ "$(field "$package" Package)" = zucollector ] || fail "Package: $(field "$package" Package)"
[ "$(field "$package" Version)" = "$version" ] || fail "Version: $(field "$package" Version)"
[ "$(field "$package" Architecture)" = "$architecture" ] ||
  fail "Architecture: $(field "$package" Architecture)"
[ "$(names "$(field "$package" Depends)")" = "$expected_depends" ] ||
  fail "Depends: $(field "$package" Depends)"
[ -z "$(field "$package" Recommends)" ] || fail "Recommends: $(field "$package" Recommends)"
[ "$(field "$package" Suggests)" = "$expected_suggests" ] ||
  fail "Suggests: '$(field "$package" Suggests)', expected '$expected_suggests'"
case "$(field "$package" Maintainer)" in
  *" <"*@*.*">") ;;
  *) fail "Maintainer: $(field "$package" Maintainer)" ;;
esac
[ "$(field "$dev_package" Package)" = zucollector-dev ] || fail "the -dev package is $(field "$dev_package" Package)"
[ "$(field "$dev_package" Architecture)" = all ] || fail "-dev Architecture: $(field "$dev_package" Architecture)"
case "$(field "$dev_package" Depends)" in
  *"zucollector (= $version)"*) ;;
  *) fail "-dev Depends: $(field "$dev_package" Depends)" ;;
esac

# ---- contents
dpkg-deb --extract "$package" "$root/tree"
dpkg-deb --extract "$dev_package" "$root/dev"
libdir=usr/lib/zucollector
elf_files="usr/bin/zucollect $libdir/libzucollector.so.4 $libdir/libzuapi.so.4
  $libdir/libzuutils.so.4 $libdir/libzuheap.so.4"
for file in $elf_files usr/share/zucollector/catalog.json \
            usr/share/zucollector/report.schema.json usr/share/man/man1/zucollect.1.gz \
            usr/share/bash-completion/completions/zucollect \
            usr/share/doc/zucollector/copyright usr/share/doc/zucollector/changelog.gz \
            usr/share/zucollector/zucollector.rules.yml usr/share/zucollector/alerts.md \
            usr/share/zucollector/alertmanager.yml usr/libexec/zucollector/zucollector-collect \
            usr/share/zucollector/consoles/zucollector.html \
            usr/share/zucollector/consoles/zucollector-host.html \
            usr/share/zucollector/console_libraries/zucollector.lib \
            usr/share/zucollector/grafana/zucollector-dashboard.json \
            usr/share/zucollector/grafana/zucollector-provisioning.yml \
            lib/systemd/system/zucollector.service lib/systemd/system/zucollector.timer; do
  [ -f "$root/tree/$file" ] || fail "not in the package: /$file"
done
[ ! -e "$root/tree/usr/include" ] || fail "the runtime package carries /usr/include"
[ -f "$root/dev/usr/include/zucollector/zu_collector.h" ] ||
  fail "the -dev package lacks /usr/include/zucollector/zu_collector.h"
[ -z "$(find "$root/dev/usr/include" -maxdepth 1 -type f)" ] ||
  fail "the -dev package puts headers at the top of /usr/include"
# The service runs the packaged script; the units come disabled: nothing in the package
# links them into a target (that is what systemctl enable does in /etc).
grep -qx 'ExecStart=/usr/libexec/zucollector/zucollector-collect' \
  "$root/tree/lib/systemd/system/zucollector.service" ||
  fail "zucollector.service does not run /usr/libexec/zucollector/zucollector-collect"
[ -x "$root/tree/usr/libexec/zucollector/zucollector-collect" ] ||
  fail "/usr/libexec/zucollector/zucollector-collect is not executable"
# Of /etc, the package carries the policy alone, a conffile.
etc=$(cd "$root/tree" && find etc 2>/dev/null | sort | tr '\n' ' ')
[ "$etc" = "etc etc/zucollector etc/zucollector/policy " ] || fail "the package carries /etc: $etc"
[ "$(dpkg-deb --ctrl-tarfile "$package" | tar -xO ./conffiles)" = /etc/zucollector/policy ] ||
  fail "the conffiles are not /etc/zucollector/policy alone"

# Documents compressed as Debian wants them: gzip, without a name or time stamp (bytes 4-7
# of the header are the time stamp).
for file in usr/share/man/man1/zucollect.1.gz usr/share/doc/zucollector/changelog.gz; do
  gzip -t "$root/tree/$file" || fail "not gzip: /$file"
  [ "$(od -An -tx1 -j3 -N5 "$root/tree/$file" | tr -d ' ')" = 0000000000 ] ||
    fail "/$file carries a name or a time stamp"
done

# No triggers: the libraries are private (no ldconfig). The runtime package lists its
# conffile, the policy; its maintainer scripts make the group zucollector, record and on
# purge remove the timer's links, stop what runs on removal and remove what the service
# wrote on purge; that none enables or starts a unit, scripts/test-package sees on
# install. The -dev package has none.
controls() {
  dpkg-deb --ctrl-tarfile "$1" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' '
}
[ "$(controls "$package")" = "conffiles control md5sums postinst postrm prerm " ] ||
  fail "control members: $(controls "$package")"
[ "$(controls "$dev_package")" = "control md5sums " ] ||
  fail "control members of $(basename "$dev_package"): $(controls "$dev_package")"
[ -f "$root/tree/usr/lib/sysusers.d/zucollector.conf" ] ||
  fail "not in the package: /usr/lib/sysusers.d/zucollector.conf"

# ---- ELF files after dh_strip: no symbol table; the module exactly as it was built.
for file in $elf_files; do
  sections=$(LC_ALL=C readelf -S -W "$root/tree/$file") || fail "readelf failed on /$file"
  case "$sections" in *" .symtab "*) fail "not stripped: /$file" ;; esac
done
module="$root/tree/$libdir/libzucollector.so.4"
sections=$(LC_ALL=C readelf -S -W "$module")
for section in ZU_VERSION ZU_FILE_VERSION; do
  line=$(printf '%s\n' "$sections" | grep " $section ") || fail "the module lost its $section section"
  # Not loaded: the flags column has no A.
  flags=$(printf '%s\n' "$line" | sed 's/^.*\] *//' | awk '{print $7}')
  case "$flags" in *A*) fail "$section is loaded (flags $flags)" ;; esac
done
dynamic=$(LC_ALL=C readelf -d "$module")
printf '%s\n' "$dynamic" | grep -q '(SONAME).*\[libzucollector\.so\.4\]' || fail "soname: $dynamic"
printf '%s\n' "$dynamic" | grep -q '(RUNPATH).*\[\$ORIGIN\]' || fail "run path: $dynamic"
exported=$(LC_ALL=C readelf --dyn-syms -W "$module" |
           awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" && $4 != "SECTION" && $4 != "FILE" && NF >= 8 {print $8}' |
           sed 's/@.*//' | sort | tr '\n' ' ')
[ "$exported" = "zu_collector_free zu_collector_init zu_collector_invoke zu_collector_teardown " ] ||
  fail "the module exports: $exported"

# ---- the packaged program, from the unpacked tree alone
unset LD_LIBRARY_PATH ZU_CONFIG
program="$root/tree/usr/bin/zucollect"
printed=$($emulator "$program" --version) || fail "--version failed"
[ "$printed" = "$expected_version" ] || fail "--version printed: $printed"
cat >"$root/script.json" <<'SCRIPT'
{"setup": {"rc": 0, "response": {"config": {"packaged": true}}}}
SCRIPT
printf '{"api_script": "%s"}\n' "$root/script.json" >"$root/config.json"
report=$(ZU_CONFIG="$root/config.json" $emulator "$program" --no-detection --no-system-info) ||
  fail "the request failed with status $?"
[ "$report" = '{"result":{"config":{"config":{"packaged":true}}}}' ] || fail "the request printed: $report"
echo "package: $(basename "$package") and $(basename "$dev_package"): Depends: $(field "$package" Depends)"
