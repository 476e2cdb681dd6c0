#!/bin/sh
# lintian on the Debian package, built with cpack into a temporary directory: no error, and
# none of the warnings that a package of this kind can avoid (a missing manual page, an
# ldconfig call for a private library directory, long description lines, binaries built
# without Debian's hardening).
# usage: zucollect_lintian_test.sh CPACK BUILD_DIR
# Exits 77 (skipped) where lintian is not installed.
set -eu
cpack_command=$1
build=$2

command -v lintian >/dev/null 2>&1 || { echo "lintian is not installed"; exit 77; }

root=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-lintian-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

fail() { echo "zucollect_lintian_test: $*" >&2; exit 1; }

(cd "$build" && "$cpack_command" -G DEB -B "$root/out" >"$root/cpack.log" 2>&1) ||
  { cat "$root/cpack.log" >&2; fail "cpack failed"; }
package=$(ls "$root/out"/zucollector_*.deb)

# lintian's own exit status also reflects warnings that are not ours to avoid; the tags
# are judged here instead.
lintian --no-tag-display-limit "$package" >"$root/lintian.log" 2>"$root/lintian.err" || true
cat "$root/lintian.log"
! grep -q '^E: ' "$root/lintian.log" || fail "lintian reports errors"
for tag in no-manual-page maintscript-calls-ldconfig extended-description-line-too-long \
           description-synopsis-is-duplicated hardening-no-bindnow hardening-no-relro \
           hardening-no-fortify-functions no-copyright-file no-changelog bogus-mail-host \
           manpage-has-errors-from-man; do
  ! grep -q ": $tag" "$root/lintian.log" || fail "lintian reports $tag"
done
echo "lintian: $(basename "$package") has no errors and none of the avoidable warnings"
