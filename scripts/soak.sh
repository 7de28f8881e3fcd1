#!/usr/bin/env bash
# Runs the soak tests with their full counts (CTest runs a tenth of them) and prints each soak's
# summary line: cycles, longest frame, descriptors, threads and handles before and after.
# Usage: scripts/soak.sh [linux|windows]   (default: linux; windows needs build/windows from
# scripts/test.sh and runs under Wine)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
platform=${1:-linux}
export ORVANE_SOAK_FULL=1
log="$here/build/soak-$platform.log"

case "$platform" in
linux)
  cmake -S "$here" -B "$here/build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$here/build/linux" --target orvane_soak_tests -j "$(nproc)"
  status=0
  "$here/build/linux/bin/orvane_soak_tests" >"$log" 2>&1 || status=$?
  ;;
windows)
  cmake --build "$here/build/windows" --target orvane_soak_tests -j "$(nproc)"
  source "$here/scripts/wine_env.sh" "$here/build/windows"
  trap wine_env_stop EXIT
  status=0
  wine "$here/build/windows/bin/orvane_soak_tests.exe" >"$log" 2>&1 || status=$?
  ;;
*)
  echo "usage: scripts/soak.sh [linux|windows]" >&2
  exit 3
  ;;
esac
grep -a '^soak: \|FAILED\|Failure' "$log" || true
echo "full output: $log"
exit $status
