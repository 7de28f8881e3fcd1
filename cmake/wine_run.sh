#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest. When many programs start at once, Wine now
# and then fails to start one at all: it ends at once, non-zero, without a byte of output. Such a
# run is tried once more; a program that printed anything is never run again.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
/usr/lib/wine/wine64 "$@" >"$out" 2>&1
rc=$?
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine_run: no output and exit code $rc; starting it once more" >&2
  /usr/lib/wine/wine64 "$@" >"$out" 2>&1
  rc=$?
fi
cat "$out"
exit "$rc"
