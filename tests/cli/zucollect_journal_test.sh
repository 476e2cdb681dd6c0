#!/bin/sh
# The journal tests of zucollect_test, beside a systemd-journald of their own: in a private
# mount namespace, tmpfs over /run/systemd, /run/log and /var/log/journal, so that the
# machine's own journal (if any) is neither read nor written. Needs root and unshare(1);
# exits 77 (skipped) with the reason where the machine does not allow it.
# usage: zucollect_journal_test.sh ZUCOLLECT_TEST
set -eu
tests=$1
journald=/lib/systemd/systemd-journald

skip() { echo "zucollect_journal_test: $*; skipped"; exit 77; }

[ "$(id -u)" = 0 ] || skip "needs root, for a journald in a mount namespace of its own"
command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
command -v journalctl >/dev/null || skip "journalctl is not installed"
[ -x "$journald" ] || skip "$journald is not installed"
unshare --mount true 2>/dev/null || skip "this machine does not allow a mount namespace"

exec unshare --mount --fork sh -eu -c '
  tests=$1 journald=$2
  for directory in /run/systemd /run/log /var/log/journal; do
    [ ! -d "$directory" ] || mount -t tmpfs zucollect-journal "$directory"
  done
  mkdir -p /run/systemd/journal
  "$journald" >/dev/null 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  tries=0
  until [ -S /run/systemd/journal/socket ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "zucollect_journal_test: journald did not start"; exit 1; }
    sleep 0.1
  done
  status=0
  "$tests" --gtest_filter="ZucollectJournalTest.*:ZucollectTest.ChangesGoToTheJournalWhenAskedFor" || status=$?
  exit "$status"
' sh "$tests" "$journald"
