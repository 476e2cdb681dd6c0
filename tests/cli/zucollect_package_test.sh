#!/bin/sh
# The binary packages that debian/ builds: their control fields, their contents, the ELF
# properties of the packaged module and programs after dh_strip, the module's signing block
# (by the key the build was given, or none), and the packaged zucollect run from the
# unpacked tree (--version, which reads the module's version sections and its block, and
# one request answered from a script, with a signature required where there is one).
# usage: zucollect_package_test.sh RUNTIME_DEB DEV_DEB ZUSIGN_DEB ARCHITECTURE SUGGESTS
#        PUBLIC_KEY [EMULATOR words joined by '|']
# SUGGESTS is the Suggests field expected ("" for none); PUBLIC_KEY the PREFIX.pub of the
# key the module must be signed by and the package must ship ("" for an unsigned build).
set -eu
package=$1
dev_package=$2
zusign_package=$3
architecture=$4
expected_suggests=$5
public_key=$6
emulator=$(printf '%s' "${7:-}" | tr '|' ' ')

version=4.3.4125
expected_version="zucollect (zucollector) 4.3.4125.0
libzucollector.so.4 4.3.4125.0 (file version 4.3.202510070819.0)"
# What the module and its libraries link, and nothing more (librpm and libsqlite3 are
# loaded only where a root has an rpm database); hogweed is nettle's Ed25519, with which
# zucollect checks the module's signature.
expected_depends="libc6 libgcc-s1 libhogweed6 libnettle8 libstdc++6 libsystemd0"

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
# binNMU-safe: a rebuilt zucollector (4.3.4125+b1) still satisfies the -dev package.
[ "$(field "$dev_package" Depends)" = "zucollector (>= $version), zucollector (<< $version.1~)" ] ||
  fail "-dev Depends: $(field "$dev_package" Depends)"
[ "$(field "$zusign_package" Package)" = zusign ] || fail "the signing tool's package is $(field "$zusign_package" Package)"
[ "$(field "$zusign_package" Architecture)" = "$architecture" ] ||
  fail "zusign Architecture: $(field "$zusign_package" Architecture)"

# ---- contents
dpkg-deb --extract "$package" "$root/tree"
dpkg-deb --extract "$dev_package" "$root/dev"
dpkg-deb --extract "$zusign_package" "$root/zusign"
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
for file in usr/include/zucollector/zu_collector.h usr/include/zucollector/zu_method_sets.h \
            usr/share/pkgconfig/zucollector.pc usr/share/doc/zucollector-dev/copyright; do
  [ -f "$root/dev/$file" ] || fail "the -dev package lacks /$file"
done
[ -f "$root/dev/usr/share/doc/zucollector-dev/README.md" ] ||
  [ -f "$root/dev/usr/share/doc/zucollector-dev/README.md.gz" ] ||
  fail "the -dev package lacks its README in /usr/share/doc/zucollector-dev"
[ "$(PKG_CONFIG_PATH="$root/dev/usr/share/pkgconfig" pkg-config --variable=module zucollector)" = \
  /usr/lib/zucollector/libzucollector.so.4 ] || fail "zucollector.pc does not name the packaged module"
for file in usr/bin/zusign usr/share/man/man1/zusign.1.gz; do
  [ -f "$root/zusign/$file" ] || fail "the zusign package lacks /$file"
  [ ! -e "$root/tree/$file" ] || fail "the runtime package carries /$file"
done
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
# install. The -dev and zusign packages have none.
controls() {
  dpkg-deb --ctrl-tarfile "$1" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' '
}
[ "$(controls "$package")" = "conffiles control md5sums postinst postrm prerm " ] ||
  fail "control members: $(controls "$package")"
for package_file in "$dev_package" "$zusign_package"; do
  [ "$(controls "$package_file")" = "control md5sums " ] ||
    fail "control members of $(basename "$package_file"): $(controls "$package_file")"
done
[ -f "$root/tree/usr/lib/sysusers.d/zucollector.conf" ] ||
  fail "not in the package: /usr/lib/sysusers.d/zucollector.conf"

# ---- ELF files after dh_strip: no symbol table; the module exactly as it was built.
for file in $(printf "$root/tree/%s\n" $elf_files) "$root/zusign/usr/bin/zusign"; do
  sections=$(LC_ALL=C readelf -S -W "$file") || fail "readelf failed on $file"
  case "$sections" in *" .symtab "*) fail "not stripped: $file" ;; esac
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

# ---- the signing block: by the build's key, after stripping, and its public key shipped
keys="$root/tree/usr/share/zucollector/keys"
zusign="$root/zusign/usr/bin/zusign"
if [ -n "$public_key" ]; then
  shipped="$keys/$(basename "$public_key")"
  cmp "$public_key" "$shipped" || fail "the package does not ship $(basename "$public_key")"
  [ "$(ls "$keys")" = "$(basename "$public_key")" ] || fail "the package ships the keys $(ls "$keys")"
  $emulator "$zusign" verify "$public_key" "$module" >/dev/null || fail "the module is not signed by $public_key"
  key_id=$($emulator "$zusign" verify "$public_key" "$module" | sed 's/.*signed by key \([0-9a-f]*\).*/\1/')
  expected_version="$expected_version
libzucollector.so.4: signed by key $key_id (/usr/share/zucollector/keys/$(basename "$public_key"))"
  require=--require-signature
else
  [ ! -e "$keys" ] || fail "an unsigned build ships keys: $(ls "$keys")"
  expected_version="$expected_version
libzucollector.so.4: not signed"
  require=
fi

# ---- the packaged program, from the unpacked tree alone
unset LD_LIBRARY_PATH ZU_CONFIG
program="$root/tree/usr/bin/zucollect"
printed=$($emulator "$program" --version | sed "s|$root/tree/|/|") || fail "--version failed"
[ "$printed" = "$expected_version" ] || fail "--version printed: $printed"
cat >"$root/script.json" <<'SCRIPT'
{"setup": {"rc": 0, "response": {"config": {"packaged": true}}}}
SCRIPT
printf '{"api_script": "%s"}\n' "$root/script.json" >"$root/config.json"
report=$(ZU_CONFIG="$root/config.json" $emulator "$program" --no-detection --no-system-info $require) ||
  fail "the request failed with status $?"
[ "$report" = '{"result":{"config":{"config":{"packaged":true}}}}' ] || fail "the request printed: $report"
echo "package: $(basename "$package") and $(basename "$dev_package"): Depends: $(field "$package" Depends)"
