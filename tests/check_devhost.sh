#!/usr/bin/env bash
# orvane-devhost loads the built driver, runs frames, and cleans up after --frames N and on Ctrl-C.
set -euo pipefail
devhost=$1
out=$(mktemp)
work=$(mktemp -d) # the key pipes
pid=
# A run a failed check leaves behind is ended: a SIGINT sent before it set its handler is ignored,
# as a background job of a script starts with SIGINT ignored.
stop_left() {
  if [ -n "$pid" ] && grep -qa orvane-devhost "/proc/$pid/cmdline" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
}
trap 'stop_left; rm -f "$out"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$out" >&2; exit 1; }
# Waits for a condition up to 30 s: a loaded machine can take seconds, and a met wait ends at once.
wait_until() {
  local end=$((SECONDS + 30))
  until eval "$1"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
initialized() { grep -q "initialized successfully" "$out"; }

"$devhost" --frames 5 >"$out" 2>&1 || fail "--frames 5 exited with $?"
grep -qx "Orvane Proximity driver initializing" "$out" || fail "no start line"
grep -qx "Orvane Proximity driver initialized successfully" "$out" || fail "no success line"
grep -qx "orvane-devhost: stopped after 5 frames" "$out" || fail "did not stop after 5 frames"

: >"$out" # emptied here, not by the child: a wait must never read the last run's lines
"$devhost" >"$out" 2>&1 &
pid=$!
wait_until initialized || { kill -INT "$pid"; fail "never initialized"; }
kill -INT "$pid"
wait_until '! kill -0 "$pid" 2>/dev/null' || { kill -9 "$pid"; fail "still running 30 s after SIGINT"; }
wait "$pid" || fail "exited with $? after SIGINT"
pid=
grep -q "orvane-devhost: stopped after" "$out" || fail "no clean stop after SIGINT"
# The simulated headset: put on and taken off, presence reaches "/proximity" both ways.
"$devhost" --sim-headset --wear-cycle 400 --frames 150 --set report_rate_ms=50 >"$out" 2>&1 || fail "sim headset exited with $?"
grep -q "Proximity: Created /proximity component on HMD" "$out" || fail "no /proximity component"
grep -q "Proximity: UpdateBooleanComponent(true) = 0" "$out" || fail "presence never turned true"
grep -q "Proximity: UpdateBooleanComponent(false) = 0" "$out" || fail "presence never turned false"
grep -q "HMD Serial: OV2-0001 -> Orvane 2 (IPD enabled)" "$out" || fail "headset model not learnt"
# Key mode: Enter puts the headset on, the next Enter takes it off. Each key waits for the last
# one's presence.
mkfifo "$work/wear"
: >"$out" # emptied here, not by the child: a wait must never read the last run's lines
"$devhost" --sim-headset --wear-key --set report_rate_ms=50 <"$work/wear" >"$out" 2>&1 &
pid=$!
exec 4>"$work/wear"
wait_until initialized || { kill -INT "$pid"; fail "key mode never initialized"; }
# grep -c reads to the end: with pipefail, grep -q leaving early would fail sed's last write.
echo >&4
wait_until 'sed -n "/headset put on/,\$p" "$out" | grep -c "Proximity: UpdateBooleanComponent(true) = 0" >/dev/null' ||
  { kill -INT "$pid"; fail "presence not true after the key"; }
echo >&4
wait_until 'sed -n "/headset taken off/,\$p" "$out" | grep -c "Proximity: UpdateBooleanComponent(false) = 0" >/dev/null' ||
  { kill -INT "$pid"; fail "presence not false after the key"; }
kill -INT "$pid"
exec 4>&-
wait "$pid" || fail "key mode exited with $?"
pid=
# IPD: orvanectl sets and reads the IPD of the simulated headset; the transforms change, and
# the IPD is persisted through the lighthouse console stand-in on exit. A private endpoint
# directory keeps this run apart from any other driver.
orvanectl="$(dirname "$devhost")/orvanectl"
runtime_dir=$(mktemp -d)
trap 'stop_left; rm -f "$out"; rm -rf "$work" "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir" XDG_STATE_HOME="$runtime_dir"
: >"$out" # emptied here, not by the child: a wait must never read the last run's lines
"$devhost" --sim-headset >"$out" 2>&1 &
pid=$!
wait_until initialized || { kill -INT "$pid"; fail "IPD run never initialized"; }
set_reply=$("$orvanectl" ipd 64 2>&1) || { kill -INT "$pid"; fail "orvanectl ipd 64 failed: $set_reply"; }
query_reply=$("$orvanectl" "ipd?" 2>&1) || { kill -INT "$pid"; fail "orvanectl ipd? failed: $query_reply"; }
wait_until 'grep -q "orvane-devhost: eye-to-head left x=-0.0320" "$out"' || { kill -INT "$pid"; fail "transforms not sent"; }
kill -INT "$pid"
wait "$pid" || fail "IPD run exited with $?"
pid=
[ "$set_reply" = "OK ipd=64.0mm" ] || fail "ipd 64 answered '$set_reply'"
[ "$query_reply" = "OK ipd=64.0mm" ] || fail "ipd? answered '$query_reply'"
grep -q "orvane-devhost: eye-to-head left x=-0.0320 .* right x=+0.0320" "$out" || fail "transforms not sent"
grep -q "IPD Persist: Successfully wrote 64.0mm to headset config" "$out" || fail "IPD not persisted"
grep -qx "orvane-devhost: the lighthouse console uploaded default_mm=64.0" "$out" || fail "upload not reported"
# The simulated LED board: a fill reaches the strip drawn in the terminal and stays there, and
# after the board is unplugged and plugged back in the picture comes back.
ctl="$orvanectl"
runtime="$runtime_dir"
# Cells are lit as the board lights them: the driver's ceiling (50) scales the picture and the
# daemon's brightness (128, sent as 25 under the ceiling) scales it again on the board.
orange='48;2;38;25;0m'
dark='(.\[48;2;0;0;0m  .\[0m ){10}'
mkfifo "$work/board"
: >"$out" # emptied here, not by the child: a wait must never read the last run's lines
XDG_RUNTIME_DIR="$runtime" "$devhost" --sim-board serial --board-key <"$work/board" >"$out" 2>&1 &
pid=$!
exec 4>"$work/board"
wait_until initialized || { kill -INT "$pid"; fail "board run never initialized"; }
grep -q "Halolight: online via USB on ttyACM0" "$out" || { kill -INT "$pid"; fail "board not online"; }
# The companion daemon greets and then shows the (absent) headset; a fill after that stays.
absent='48;2;38;15;0m'
strip_shows() { grep "Halolight strip" "$out" | tail -n 1 | grep -Eq "$1"; }
wait_until 'strip_shows "$absent"' || { kill -INT "$pid"; fail "the daemon never showed the headset off"; }
reply=$(XDG_RUNTIME_DIR="$runtime" "$ctl" halolight fill ff8000) || { kill -INT "$pid"; fail "fill: $reply"; }
[ "$reply" = "OK fill=FF8000 leds=10" ] || { kill -INT "$pid"; fail "fill reply: $reply"; }
status=$(XDG_RUNTIME_DIR="$runtime" "$ctl" halolight status)
printf '%s\n' "$status" | grep -qx "conn:      open" || { kill -INT "$pid"; fail "status: $status"; }
# Brightness 0 and power off are dark (to WLED a brightness of 0 is off); brightness back brings the
# colour back.
wait_until 'strip_shows "$orange"' || { kill -INT "$pid"; fail "the fill never reached the strip"; }
XDG_RUNTIME_DIR="$runtime" "$ctl" halolight bri 0 >/dev/null
wait_until 'strip_shows "${dark}level 0%"' || true
strip_shows "${dark}level 0% \(off\)" || { kill -INT "$pid"; fail "bri 0 not dark"; }
XDG_RUNTIME_DIR="$runtime" "$ctl" halolight bri 128 >/dev/null
wait_until 'strip_shows "$orange"' || { kill -INT "$pid"; fail "bri 128 did not bring the colour back"; }
XDG_RUNTIME_DIR="$runtime" "$ctl" halolight off >/dev/null
wait_until 'strip_shows "${dark}level 0% \(off\)"' || { kill -INT "$pid"; fail "off not dark"; }
XDG_RUNTIME_DIR="$runtime" "$ctl" halolight on >/dev/null
XDG_RUNTIME_DIR="$runtime" "$ctl" halolight fill ff8000 >/dev/null
sleep 4  # past the board's realtime time-out: the keep-alive holds the picture
tail -n 1 "$out" | grep -q "$orange" || grep "Halolight strip" "$out" | tail -n 1 | grep -q "$orange" ||
  { kill -INT "$pid"; fail "the strip did not stay orange"; }
echo u >&4
wait_until 'sed -n "/board unplugged/,\$p" "$out" | grep -c "(unplugged)" >/dev/null' ||
  { kill -INT "$pid"; fail "unplug not drawn"; }
echo u >&4
wait_until 'sed -n "/board plugged in/,\$p" "$out" | grep "Halolight strip" | grep -c "$orange" >/dev/null' ||
  { kill -INT "$pid"; fail "picture not back after the replug"; }
kill -INT "$pid"
exec 4>&-
wait "$pid" || fail "sim board run exited with $?"
pid=
# The companion daemon: started with the driver, it follows the headset on the strip, is restarted
# when killed, and is gone after the devhost exits, with both of its lines in the log.
present='48;2;0;38;15m'
wait_for() { wait_until "$1" || { kill -INT "$pid"; fail "$2"; }; }
keys="$runtime/keys"
mkfifo "$keys"
: >"$out"
XDG_RUNTIME_DIR="$runtime" "$devhost" --sim-headset --wear-key --sim-board serial --set report_rate_ms=50 \
  <"$keys" >"$out" 2>&1 &
pid=$!
exec 3>"$keys"
wait_for 'grep -q "orvane_halolight_ctl: headset off" "$out" && strip_shows "$absent"' "daemon never showed the headset off"
first=$(sed -n 's/^Halolight: daemon spawned (pid=\([0-9]*\))$/\1/p' "$out" | head -n 1)
echo >&3
wait_for 'strip_shows "$present"' "the strip did not follow the headset on"
echo >&3
wait_for 'strip_shows "$absent"' "the strip did not follow the headset off"
kill -9 "$first"
wait_for '[ "$(grep -c "^Halolight: daemon spawned" "$out")" -ge 2 ]' "the killed daemon was not restarted"
grep -Eq "^Halolight: daemon exited code=137 uptime=[0-9]+ms — respawn 1/3 in 1000ms$" "$out" || fail "no exit line"
second=$(sed -n 's/^Halolight: daemon spawned (pid=\([0-9]*\))$/\1/p' "$out" | tail -n 1)
wait_for '[ "$(grep -c "^Halolight: daemon pipe client connected" "$out")" -ge 2 ]' "the new daemon did not connect"
kill -INT "$pid"
exec 3>&-
wait "$pid" || fail "daemon run exited with $?"
pid=
grep -qx "Halolight: daemon stopped gracefully" "$out" || fail "no graceful stop line"
grep -qx "Halolight: daemon pipe destroyed" "$out" || fail "no daemon pipe teardown line"
if [ -e "/proc/$second" ] && ! grep -q ') Z' "/proc/$second/stat" 2>/dev/null; then fail "daemon $second still running"; fi
echo "1 passed, 0 failed"
