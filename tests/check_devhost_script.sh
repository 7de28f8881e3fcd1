#!/usr/bin/env bash
# scripts/devhost.sh, as a newcomer runs it, into a build directory of its own: it must build
# everything the devhost starts, so that the companion daemon comes up and greets.
# Usage: tests/check_devhost_script.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/out" >&2; exit 1; }
mkdir -m 0700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/runtime" ORVANE_BUILD_DIR="$work/build" \
  bash "$here/scripts/devhost.sh" --sim-board serial --frames 540 >"$work/out" 2>&1 </dev/null ||
  fail "scripts/devhost.sh exited with $?"
grep -q "^Halolight: daemon spawned (pid=" "$work/out" || fail "the companion daemon was not started"
grep -q "^orvane_halolight_ctl: connected to the driver" "$work/out" || fail "the companion daemon never connected"
# A start the system refused for the moment is tried once more by the driver itself.
if grep -q "CreateProcess failed" "$work/out" && ! grep -q "one more try" "$work/out"; then
  fail "the companion daemon could not be started"
fi
echo "scripts/devhost.sh from a fresh build directory: the companion daemon came up"
