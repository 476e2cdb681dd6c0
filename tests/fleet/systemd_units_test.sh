#!/bin/sh
# The installed systemd units judged by systemd itself: `systemd-analyze verify` on the
# service and the timer of a DESTDIR install (its ExecStart, its manual page), and
# `systemd-analyze security --offline=true` on the service, whose exposure must not rise
# above THRESHOLD (tenths, the scale of --threshold).
# usage: systemd_units_test.sh CMAKE BUILD_DIR THRESHOLD
# Exits 77 (skipped) where systemd-analyze is not installed.
set -eu
cmake_command=$1
build=$2
threshold=$3

command -v systemd-analyze >/dev/null 2>&1 ||
  { echo "systemd-analyze is not installed (Debian package systemd)"; exit 77; }

fail() { echo "systemd_units_test: $*" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/zucollect-units-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM

DESTDIR="$root" "$cmake_command" --install "$build" --prefix /usr >/dev/null
unitdir=$(grep -o 'ZU_SYSTEMD_UNIT_DIR:PATH=.*' "$build/CMakeCache.txt" | cut -d= -f2)
for unit in zucollector.service zucollector.timer; do
  [ -f "$root$unitdir/$unit" ] || fail "not installed: $unitdir/$unit"
done
# The units they need (sysinit.target, timers.target, ...) are the machine's own.
if [ -d /lib/systemd/system ]; then
  cp -rn /lib/systemd/system/. "$root$unitdir/" 2>/dev/null || true
fi

# verify says nothing when all is well: any line is a fault (an unknown key is only a
# warning to it). The manual page it checks is the installed one, where man is there to
# look it up.
man_check=--man=yes
command -v man >/dev/null 2>&1 || { man_check=--man=no; echo "man is not installed: Documentation= not checked"; }
output=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$man_check" --root="$root" \
  "$unitdir/zucollector.service" "$unitdir/zucollector.timer" 2>&1) ||
  { printf '%s\n' "$output" >&2; fail "systemd-analyze verify fails the units"; }
[ -z "$output" ] || { printf '%s\n' "$output" >&2; fail "systemd-analyze verify warns"; }
echo "systemd-analyze verify: zucollector.service and zucollector.timer are clean"

report=$(systemd-analyze security --offline=true --root="$root" --threshold="$threshold" \
  zucollector.service 2>&1) ||
  { printf '%s\n' "$report" >&2; fail "the service's exposure is above $threshold"; }
printf '%s\n' "$report" | grep -E '^✗|Overall'
