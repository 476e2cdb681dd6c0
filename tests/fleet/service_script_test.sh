#!/bin/sh
# The service's ExecStart, zucollector-collect, as a DESTDIR install holds it, run the way
# zucollector.service runs it (STATE_DIRECTORY set, the textfile collector's directory
# given) on a copy of the fixture root ubuntu-laptop: the first report and its baseline
# events, the metrics, the events after the root changed, none when nothing changed, a
# failed run that changes no posture, no metrics file where the directory is missing, and
# a damaged baseline that the next run replaces.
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
baseline="$root/state/baseline.json"
metrics="$root/textfile/zucollector.prom"

mode() { stat -c %a "$1"; }
# The events of a run's output, each "ACTION FACT FINDING".
events() { printf '%s\n' "$1" | sed -n 's/.*"action":"\([a-z]*\)".*"finding":"\{0,1\}\([a-z_]*\)"\{0,1\},.*"fact":"\([a-z_]*\)".*/\1 \3 \2/p'; }

# The first run: a report and metrics, and the baseline's events.
out=$("$collect") || fail "the first run failed ($?)"
[ "$(events "$out")" = "baseline report null
added protection protection_off
added definitions definitions_old" ] || fail "the first run printed: $out"
[ "$(mode "$root/state")" = 700 ] || fail "state directory mode $(mode "$root/state")"
# The report is readable by the group zucollector where there is one that this user may give
# it to (as root, or as one of its members), never by others.
if getent group zucollector >/dev/null 2>&1 &&
   { [ "$(id -u)" -eq 0 ] || id -Gn | tr ' ' '\n' | grep -qx zucollector; }; then
  report_mode=640
else
  report_mode=600
fi
[ "$(mode "$report")" = "$report_mode" ] || fail "report mode $(mode "$report")"
[ "$(stat -c %i "$report")" = "$(stat -c %i "$baseline")" ] || fail "the first report is no baseline"
[ "$(mode "$metrics")" = 644 ] || fail "metrics mode $(mode "$metrics")"
grep -q '^zucollector_product_protection_on{product="clamav",signature="12001"} 0$' "$metrics" ||
  fail "the metrics lack ClamAV's protection off: $(cat "$metrics")"

# ClamAV's scanning daemon starts: one event, and the metrics follow.
mkdir "$root/machine/proc/4242"
echo clamd >"$root/machine/proc/4242/comm"
out=$("$collect") || fail "the second run failed ($?)"
[ "$(events "$out")" = "removed protection protection_off" ] || fail "the second run printed: $out"
grep -q '^zucollector_product_protection_on{product="clamav",signature="12001"} 1$' "$metrics" ||
  fail "the metrics lack ClamAV's protection on"

# Nothing changed: nothing printed.
out=$("$collect") || fail "the third run failed ($?)"
[ -z "$out" ] || fail "the third run printed: $out"

# A failed run (the root cannot be read) changes no posture: its one event is the failed
# collection, its metrics keep the last good report's findings, and the baseline stays.
good=$(stat -c %i "$baseline")
printf '{"system_root": "%s"}\n' "$root/nowhere" >"$root/failing.json"
status=0
out=$(ZU_CONFIG="$root/failing.json" "$collect" 2>/dev/null) || status=$?
[ "$status" -eq 3 ] || fail "the failed run gave status $status"
[ "$(events "$out")" = "added collection collection_failed" ] || fail "the failed run printed: $out"
grep -q '^zucollector_collection_result_code 3$' "$metrics" || fail "the failed run's result code"
grep -q '^zucollector_finding{finding="definitions_old",product="clamav",severity="warning"} 1$' "$metrics" ||
  fail "the failed run's metrics lost the last good report's findings: $(cat "$metrics")"
[ "$(stat -c %i "$baseline")" = "$good" ] || fail "the failed run replaced the baseline"
# clamd stops meanwhile: the next good run tells it, against the last good report.
rm -r "$root/machine/proc/4242"
out=$("$collect") || fail "the run after the failed one failed ($?)"
[ "$(events "$out")" = "added protection protection_off" ] || fail "the run after the failed one printed: $out"

# Without the textfile collector's directory, no metrics; the report still comes.
rm -r "$root/textfile"
before=$(stat -c %Y.%i "$report")
out=$("$collect") || fail "the run without a textfile directory failed ($?)"
[ ! -e "$metrics" ] || fail "metrics written without their directory"
[ "$(stat -c %Y.%i "$report")" != "$before" ] || fail "the report was not replaced"

# A damaged baseline: exit status 2 and a line saying so; the new report replaces it, so the
# next run is clean again.
rm "$baseline"
printf 'not json' >"$baseline"
status=0
"$collect" >"$root/out" 2>"$root/err" || status=$?
[ "$status" -eq 2 ] || fail "a damaged baseline gave status $status"
# (A user who may not give the report to the group is told so too, by chgrp and the script.)
[ "$(grep '^zucollect: ' "$root/err")" = "zucollect: --changes-since: '$baseline' is not UTF-8 JSON: line 1, column 2: Invalid value" ] ||
  fail "a damaged baseline said: $(cat "$root/err")"
[ ! -s "$root/out" ] || fail "a damaged baseline printed changes: $(cat "$root/out")"
out=$("$collect") || fail "the run after the damaged baseline failed ($?)"
[ -z "$out" ] || fail "the run after the damaged baseline printed: $out"
echo "service script: baseline, metrics, events, a failed run, a missing textfile directory and a damaged baseline"
