#!/bin/sh
# lintian --pedantic on the source package (its .dsc file) and the packages that debian/
# builds (their .changes file): no error and no warning. The deliberate tags are overridden
# with their reasons: uses-dpkg-database-directly in debian/zucollector.lintian-overrides,
# the fixture roots' absolute unit links in debian/source/lintian-overrides.
# usage: zucollect_lintian_test.sh DSC_OR_CHANGES...
set -eu
[ $# -gt 0 ] || { echo "usage: zucollect_lintian_test.sh DSC_OR_CHANGES..." >&2; exit 2; }

log=$(mktemp "${TMPDIR:-/tmp}/zucollect-lintian-XXXXXX")
trap 'rm -f "$log"' EXIT INT TERM

# Any error or warning fails lintian itself (status 1), and so does a fault of lintian's
# own; the tags are printed either way (pedantic and informational ones too).
status=0
lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning "$@" \
  >"$log" 2>&1 || status=$?
cat "$log"
if [ "$status" -ne 0 ] || grep -q '^[EW]: ' "$log"; then
  echo "zucollect_lintian_test: lintian failed (status $status) or reports errors or warnings" >&2
  exit 1
fi
echo "lintian --pedantic: no errors and no warnings for $*"
