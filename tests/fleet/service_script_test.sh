#!/bin/sh
# The service's ExecStart, zucollector-collect, as a DESTDIR install holds it, run the way
# zucollector.service runs it (STATE_DIRECTORY set, the textfile collector's directory
# given) on a copy of the fixture root ubuntu-laptop: the first report, the metrics, the
# change lines after the root changed, none when nothing changed, no metrics file where
# the directory is missing, and a damaged previous report that the next run replaces.
# usage: service_script_test.sh CMAKE BUILD_DIR FIXTURES
set -eu
cmake_command=$1
build=$2
fixtures=$3

fail() { echo "service_script_test: $*" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-service-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

DESTDIR="$root/stage" "$cmake_command" --install "$build" --prefix /usr >/dev/null
collect="$root/stage/usr/libexec/zucollector/zucollector-collect"
[ -x "$collect" ] || fail "not installed: /usr/libexec/zucollector/zucollector-collect"

cp -R "$fixtures/ubuntu-laptop" "$root/machine"
printf '{"system_root": "%s"}\n' "$root/machine" >"$root/config.json"
mkdir "$root/textfile"
unset LD_LIBRARY_PATH
export ZU_CONFIG="$root/config.json" STATE_DIRECTORY="$root/state"
export ZUCOLLECTOR_TEXTFILE_DIRECTORY="$root/textfile"
report="$root/state/report.json"
metrics="$root/textfile/zucollector.prom"

mode() { stat -c %a "$1"; }

# The first run: a report and metrics, and one line saying that changes come later.
out=$("$collect") || fail "the first run failed ($?)"
[ "$out" = "zucollector: first report written to $report; changes are listed from the next run on" ] ||
  fail "the first run printed: $out"
[ "$(mode "$root/state")" = 700 ] || fail "state directory mode $(mode "$root/state")"
[ "$(mode "$report")" = 600 ] || fail "report mode $(mode "$report")"
[ "$(mode "$metrics")" = 644 ] || fail "metrics mode $(mode "$metrics")"
grep -q '^zucollector_product_protection_on{product="clamav",signature="12001"} 0$' "$metrics" ||
  fail "the metrics lack ClamAV's protection off: $(cat "$metrics")"

# ClamAV's scanning daemon starts: one change line, and the metrics follow.
mkdir "$root/machine/proc/4242"
echo clamd >"$root/machine/proc/4242/comm"
out=$("$collect") || fail "the second run failed ($?)"
[ "$out" = '{"change":"changed","path":"products.clamav.protection","old":false,"new":true}' ] ||
  fail "the second run printed: $out"
grep -q '^zucollector_product_protection_on{product="clamav",signature="12001"} 1$' "$metrics" ||
  fail "the metrics lack ClamAV's protection on"

# Nothing changed: nothing printed.
out=$("$collect") || fail "the third run failed ($?)"
[ -z "$out" ] || fail "the third run printed: $out"

# Without the textfile collector's directory, no metrics; the report still comes.
rm -r "$root/textfile"
before=$(stat -c %Y.%i "$report")
out=$("$collect") || fail "the run without a textfile directory failed ($?)"
[ ! -e "$metrics" ] || fail "metrics written without their directory"
[ "$(stat -c %Y.%i "$report")" != "$before" ] || fail "the report was not replaced"

# A damaged previous report: exit status 2 and a line saying so; the new report replaces
# it, so the next run is clean again.
printf 'not json' >"$report"
status=0
"$collect" >"$root/out" 2>"$root/err" || status=$?
[ "$status" -eq 2 ] || fail "a damaged previous report gave status $status"
[ "$(cat "$root/err")" = "zucollect: --changes-since: '$report' is not UTF-8 JSON: line 1, column 2: Invalid value" ] ||
  fail "a damaged previous report said: $(cat "$root/err")"
[ ! -s "$root/out" ] || fail "a damaged previous report printed changes: $(cat "$root/out")"
out=$("$collect") || fail "the run after the damaged report failed ($?)"
[ -z "$out" ] || fail "the run after the damaged report printed: $out"
echo "service script: first report, metrics, change lines, a missing textfile directory and a damaged report"
