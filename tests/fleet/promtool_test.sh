#!/bin/sh
# promtool, Prometheus' own judge, on what the project ships:
#   promtool_test.sh check-rules RULES        the alerting rules are valid
#   promtool_test.sh test-rules TESTS         the rules' unit tests pass
#   promtool_test.sh check-metrics ZUCOLLECT FIXTURES [EMULATOR words joined by '|']
#                                              zucollect --metrics of every fixture root and
#                                              of this machine has no fault and no lint
# Exits 77 (skipped) where promtool (Debian's prometheus package) is not installed.
set -eu
command -v promtool >/dev/null 2>&1 ||
  { echo "promtool is not installed (Debian package prometheus)"; exit 77; }

fail() { echo "promtool_test: $*" >&2; exit 1; }

# promtool must say nothing but its success line; anything else is a fault or a lint.
judged() {
  what=$1
  shift
  if ! output=$("$@" 2>&1); then
    printf '%s\n' "$output" >&2
    fail "promtool fails $what"
  fi
  printf '%s\n' "$output"
}

case $1 in
  check-rules)
    output=$(judged "$2" promtool check rules "$2")
    printf '%s\n' "$output" | grep -q 'SUCCESS' || fail "no success for $2: $output"
    printf '%s\n' "$output" | grep -qi 'warning' && fail "warnings for $2: $output"
    echo "$output"
    ;;
  test-rules)
    cd "$(dirname "$2")"
    judged "$2" promtool test rules "$(basename "$2")"
    ;;
  check-metrics)
    zucollect=$2
    fixtures=$3
    emulator=$(printf '%s' "${4:-}" | tr '|' ' ')
    root=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-metrics-XXXXXX")
    trap 'rm -rf "$root"' EXIT INT TERM
    roots=$(ls "$fixtures")
    for name in $roots this-machine; do
      unset ZU_CONFIG
      if [ "$name" != this-machine ]; then
        printf '{"system_root": "%s"}\n' "$fixtures/$name" >"$root/config.json"
        export ZU_CONFIG="$root/config.json"
      fi
      status=0
      $emulator "$zucollect" --metrics >"$root/$name.prom" 2>"$root/$name.err" || status=$?
      [ "$status" -eq 0 ] || [ "$status" -eq 3 ] ||
        { cat "$root/$name.err" >&2; fail "zucollect --metrics failed on $name ($status)"; }
      lint=$(promtool check metrics <"$root/$name.prom" 2>&1) ||
        { printf '%s\n' "$lint" >&2; fail "promtool check metrics fails the metrics of $name"; }
      [ -z "$lint" ] || { printf '%s\n' "$lint" >&2; fail "promtool lints the metrics of $name"; }
      echo "$name: $(grep -vc '^#' "$root/$name.prom") series, no fault, no lint"
    done
    ;;
  *)
    fail "unknown mode $1"
    ;;
esac
