#!/usr/bin/env bash
# What orvanectl ui costs, against the devhost: the server's CPU share over a minute with one page
# open in headless chromium, and how long the page's files take from the loopback. Figures only:
# nothing is judged here.
# Usage: scripts/ui_cost.sh [BUILD_DIR] [SECONDS]   (default build/linux, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/linux}/bin
seconds=${2:-60}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work" XDG_STATE_HOME="$work"
"$bin/orvane-devhost" --sim-headset --sim-board serial >"$work/devhost.log" 2>&1 &
pids+=($!)
until grep -q "initialized successfully" "$work/devhost.log"; do sleep 0.1; done
"$bin/orvanectl" ui --no-browser >"$work/ui.log" 2>&1 &
ui=$!
pids+=("$ui")
until grep -q "is at" "$work/ui.log"; do sleep 0.1; done
address=$(sed -n 's/.*is at //p' "$work/ui.log")
for file in "" app.js app.css; do
  curl -s -o /dev/null -w "GET /TOKEN/${file:-}: %{time_total} s\n" "$address$file"
done
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync "${sandbox[@]}" --user-data-dir="$work/profile" \
  --remote-debugging-port=0 "$address" >/dev/null 2>&1 &
pids+=($!)
sleep 5 # the page is open and its feed runs
ticks=$(getconf CLK_TCK)
before=$(awk '{print $14 + $15}' "/proc/$ui/stat")
sleep "$seconds"
after=$(awk '{print $14 + $15}' "/proc/$ui/stat")
awk -v t=$((after - before)) -v hz="$ticks" -v s="$seconds" \
  'BEGIN { printf "orvanectl ui with one page open: %.2f %% of a core over %d s\n", t / hz / s * 100, s }'
