#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest. When many programs start at once, Wine now
# and then fails to start one at all: it ends at once, non-zero, without a byte of output. Such a
# run is tried once more; a program that printed anything is never run again.
# The program writes to a file, never to CTest's pipe (a Wine helper it starts would keep that open);
# the file is shown as it grows, so that a run CTest ends at its time-out still shows how far it got.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run() {
  local out=$1
  shift
  # Made before either starts, so that the reader never looks for a file not there yet.
  : >"$out"
  /usr/lib/wine/wine64 "$@" >>"$out" 2>&1 &
  local program=$!
  tail -s 0.1 -n +1 -f --pid="$program" "$out" &
  local shown=$!
  wait "$program"
  local rc=$?
  wait "$shown"
  return "$rc"
}
run "$dir/first" "$@"
rc=$?
if [ "$rc" -ne 0 ] && [ ! -s "$dir/first" ]; then
  echo "wine_run: no output and exit code $rc; starting it once more" >&2
  run "$dir/again" "$@"
  rc=$?
fi
exit "$rc"
