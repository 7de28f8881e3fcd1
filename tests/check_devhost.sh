#!/usr/bin/env bash
# orvane-devhost loads the built driver, runs frames, and cleans up after --frames N and on Ctrl-C.
set -euo pipefail
devhost=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$out" >&2; exit 1; }

"$devhost" --frames 5 >"$out" 2>&1 || fail "--frames 5 exited with $?"
grep -qx "Orvane Proximity driver initializing" "$out" || fail "no start line"
grep -qx "Orvane Proximity driver initialized successfully" "$out" || fail "no success line"
grep -qx "orvane-devhost: stopped after 5 frames" "$out" || fail "did not stop after 5 frames"

"$devhost" >"$out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "initialized successfully" "$out" && break; sleep 0.05; done
kill -INT "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fail "still running 5 s after SIGINT"; fi
wait "$pid" || fail "exited with $? after SIGINT"
grep -q "orvane-devhost: stopped after" "$out" || fail "no clean stop after SIGINT"
echo "1 passed, 0 failed"
