#!/bin/sh
# The replacement as strace sees it: the file is synced before it is renamed over the path,
# and the directory that holds the path is synced after the rename, before the call ends.
# Skips (77) where strace is missing or may not trace here.
# usage: replace_durability_test.sh PROBE [EMULATOR words joined by '|']
set -eu
probe=$1
emulator=$(printf '%s' "${2:-}" | tr '|' ' ')

if ! command -v strace >/dev/null 2>&1; then
  echo "replace_durability_test: skipped: strace is not installed"
  exit 77
fi
if [ -n "$emulator" ]; then
  echo "replace_durability_test: skipped: strace would trace the emulator, not the replacement"
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/zu-durable-XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
fail() { echo "replace_durability_test: $*" >&2; cat "$dir/trace" >&2; exit 1; }

if ! strace -o "$dir/probe" true 2>"$dir/strace.err"; then
  echo "replace_durability_test: skipped: strace cannot trace here: $(head -n 1 "$dir/strace.err")"
  exit 77
fi

# LeakSanitizer cannot run in a traced process (an ASan build's probe): it is left off.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export ASAN_OPTIONS

for existing in no yes; do
  [ "$existing" = yes ] && printf old >"$dir/report.json"
  strace -qq -e trace=openat,open,renameat,renameat2,rename,linkat,fsync,fdatasync,write -o "$dir/trace" \
    "$probe" "$dir/report.json" new || fail "the probe failed (existing file: $existing)"
  [ "$(cat "$dir/report.json")" = new ] || fail "the file holds: $(cat "$dir/report.json")"
  # The descriptor of the directory, the rename over the path and the syncs, in order.
  awk -v dir="$dir" '
    /^openat\(AT_FDCWD, "/ && index($0, "\"" dir "\"") && /O_DIRECTORY/ { dirfd = $NF }
    /^write\(/ && !written { written = NR }
    /^f(data)?sync\(/ { fd = $0; sub(/^f(data)?sync\(/, "", fd); sub(/\).*/, "", fd);
                        if (fd == dirfd) dirsync = NR; else filesync = NR }
    /^rename(at2?)?\(/ && /"report\.json"/ { renamed = NR }
    END {
      if (dirfd == "") { print "the directory was not opened"; exit 1 }
      if (!(written < filesync && filesync < renamed)) { print "the file was not synced between its write and the rename"; exit 1 }
      if (!(renamed < dirsync)) { print "the directory (fd " dirfd ") was not synced after the rename"; exit 1 }
    }' "$dir/trace" >"$dir/verdict" || fail "$(cat "$dir/verdict") (existing file: $existing)"
done
echo "replace_durability_test: the file synced before its rename, the directory after it"
