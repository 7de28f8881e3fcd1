# The Windows pass, sourced by tests/vm/guest.sh after the Linux scenarios when a Windows build is
# given: the cross-built orvane-devhost.exe with the shipped driver_OrvaneProximity.dll, under the
# Wine of the host's root file system, against the same uhid sensor and USB-gadget board. Wine's HID
# bus (winebus.sys, its udev back end over hidraw) shows the sensor as a Windows HID device; a
# dosdevices link makes the board's tty a COM port.
#
# What Wine 8.0 needs here, none of it in the product (docs/testing.md has the evidence):
# - the prefix made on the host by tests/vm/run.sh, with winebus's "Enable SDL" bus option off (with
#   SDL on, winebus never starts its udev bus, and no hidraw device appears), seen through an
#   overlay whose writable layer is on the guest's tmpfs;
# - tests/vm/wine_cfgmgr32: its cfgmgr32 lacks what hidapi's hid_init looks up and stubs the
#   interface list hid_enumerate uses; the programs run from a folder that holds the stand-in;
# - the uhid sensor with no report longer than its descriptor says (Wine's HID class then writes
#   past its buffer and every HID device goes with it).

win=/tmp/win
wine_lower=${ORVANE_VM_WINEPREFIX:-}

wine_setup() {
  modprobe overlay || return 1
  [ -d "$wine_lower" ] || { echo "no Wine prefix from the host ($wine_lower)"; return 1; }
  # Bash's process substitution, for the Windows programs' output.
  [ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd
  export WINEPREFIX=/tmp/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;cfgmgr32=n,b"
  unset DISPLAY WINEPATH
  mkdir -p /tmp/wine-upper /tmp/wine-work "$WINEPREFIX" "$win" || return 1
  mount -t overlay overlay -o "lowerdir=$wine_lower,upperdir=/tmp/wine-upper,workdir=/tmp/wine-work" "$WINEPREFIX" ||
    return 1
  local file
  for file in "$windows_build"/bin/*; do ln -s "$file" "$win/"; done
  cp "$windows_build/bin/vm-wine/cfgmgr32.dll" "$win/" || return 1
  # udevd, so that winebus hears of hidraw nodes that come and go.
  /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
  SYSTEMD_IGNORE_CHROOT=1 udevadm trigger --action=add >/dev/null 2>&1
  SYSTEMD_IGNORE_CHROOT=1 udevadm settle -t 20 >/dev/null 2>&1
  # The server first, detached, as scripts/wine_env.sh does on the host.
  wineserver -p </dev/null >/dev/null 2>&1
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
wine_stop() { wineserver -k </dev/null >/dev/null 2>&1; }
# A fresh wineserver and HID bus, whose errors go into the bus log, the end of which a failed
# sensor scenario's logs keep.
bus_log=$out/win_bus.wine
wine_restart() {
  wine_stop
  wineserver -w </dev/null >/dev/null 2>&1
  wineserver -p </dev/null >/dev/null 2>&1
  WINEDEBUG=${ORVANE_VM_WINEDEBUG:-err+all,warn+hid} wine cmd /c exit </dev/null >/dev/null 2>"$bus_log"
}

probe() { timeout 60 wine "$win/orvane-vm-win-probe.exe" "$@" </dev/null 2>/dev/null | sed -u 's/\r$//'; }

# The board's COM port: a dosdevices link of the test's own to the gadget's tty.
com_port=COM9
link_com_port() { ln -sfn "/dev/$(board_tty)" "$WINEPREFIX/dosdevices/${com_port,,}"; }

# win_board_showing COLOUR: as board_showing, with the driver on the COM port.
win_board_showing() {
  plug_board || return 1
  link_com_port
  start_peer
  start_devhost --set halolight_com_port=$com_port || return 1
  expect "$log.devhost" "^Halolight: online via USB on $com_port$" 20 || return 1
  daemon_settled || return 1
  ctl halolight fill "$1" | grep "^OK fill=${1^^} leds=10$" >/dev/null || fail "fill $1 was refused" || return 1
  expect "$log.board" "$(frame_of "$1")" 15
}

# The start-up line, a fill, brightness, power, the keep-alive, then an unplug and replug with
# what was asked meanwhile restored.
win_board_com_port() {
  win_board_showing ff8000 || return 1
  local dh=$log.devhost mark
  expect "$dh" "^Halolight: transport=usb ddp_host='' ceiling=255 com_port='$com_port'$" 1 || return 1
  # The picture shown is sent again every second while nothing changes.
  mark=$(lines "$log.board")
  local resent=0
  for _ in $(seq 150); do
    resent=$(tail -n +"$((mark + 1))" "$log.board" | grep -Ec "$(frame_of ff8000)")
    [ "$resent" -ge 4 ] && break
    sleep 0.2
  done
  [ "$resent" -ge 4 ] || fail "the picture was not sent again while it stayed ($resent frames in 30 s)" || return 1
  ctl halolight bri 100 | grep '^OK bri=100 ceiling=255$' >/dev/null || fail "bri refused" || return 1
  expect "$log.board" '^line \{"bri":100\}$' 15 || return 1
  ctl halolight off >/dev/null || fail "halolight off refused" || return 1
  expect "$log.board" '^line \{"on":false\}$' 15 || return 1
  ctl halolight on >/dev/null || fail "halolight on refused" || return 1
  expect "$log.board" '^line \{"on":true\}$' 15 || return 1
  unplug_board || return 1
  expect "$dh" "^Halolight: link to $com_port lost \(err=[0-9]*\)$" 20 || return 1
  ctl halolight fill 00ffff | grep '^OK fill=00FFFF leds=10$' >/dev/null || fail "fill refused while unplugged" || return 1
  ctl halolight bri 90 | grep '^OK bri=90 ceiling=255$' >/dev/null || fail "bri refused while unplugged" || return 1
  mark=$(lines "$log.board")
  plug_board || return 1
  link_com_port
  expect "$log.board" '^line \{"bri":90\}$' 20 "$mark" || return 1
  expect "$log.board" "$(frame_of 00ffff)" 20 "$mark" || return 1
  expect "$dh" "^Halolight: link to $com_port restored$" 15 || return 1
  ctl halolight status | grep '^conn:      open$' >/dev/null || fail "status not open again after the replug" || return 1
  stop_devhost || return 1
  stop_peer
}

# The board scan (SetupAPI's COM-port interfaces with VID_303A&PID_1001 in the hardware id) and
# the device-change window, as Wine reports them with the board plugged in and replugged. Where
# Wine lists the port, the driver must find it; where it does not, the driver must say so
# (scan_no_match) and go on, and a later arrival must not be needed for the configured port.
win_board_scan_and_arrival() {
  plug_board || return 1
  link_com_port
  local ports scan watch arrivals dh=$log.devhost
  ports=$(probe ports)
  scan=$(probe scan 303A 1001)
  printf 'ports:\n%s\nscan:\n%s\n' "$ports" "$scan" >>"$log"
  probe watch 25 >"$log.watch" &
  track $!
  expect "$log.watch" '^ready$' 20 || return 1
  unplug_board || return 1
  plug_board || return 1
  expect "$log.watch" '^watch end$' 40 || return 1
  arrivals=$(grep -c '^arrival {86E0D1E0-8089-11D0-9CE4-08003E301F73}' "$log.watch")
  echo " COM-port interfaces listed: $(grep -c '^port ' <<<"$ports"); scan: $(grep -c '^scan COM' <<<"$scan") ports; COM-port arrivals on a replug: $arrivals; other device events: $(grep -vc '86E0D1E0\|ready\|watch end' "$log.watch")" >"$log.note"
  start_peer
  start_devhost || return 1
  if grep -q '^scan COM' <<<"$scan"; then
    expect "$dh" "^Halolight: scan matched VID_303A&PID_1001 -> $(sed -n 's/^scan //p' <<<"$scan" | head -n 1)$" 20 ||
      return 1
  else
    expect "$dh" '^Halolight: disabled \(reason=scan_no_match\); registering hotplug watcher$' 20 || return 1
    ctl halolight status | grep '^err:       scan_no_match$' >/dev/null || fail "status does not show scan_no_match" ||
      return 1
  fi
  stop_devhost || return 1
  stop_peer
}

# Whether Wine's HID bus has lost the sensor: the kernel has its hidraw node, and Wine's device
# list, read whole, has no HID device of its ids.
wine_lost_sensor() {
  grep -qi 'HID_ID=0003:00001209:00004F56' /sys/class/hidraw/*/device/uevent 2>/dev/null || return 1
  local listed
  listed=$(probe hid)
  echo "HID devices Wine lists: $(paste -sd ' ' <<<"$listed")" >>"$log"
  grep -q '^hid end$' <<<"$listed" && ! grep -q '^hid 1209 4F56 ' <<<"$listed"
}

# win_sensor SCENARIO [ARGS]: a scenario with the sensor. One whose sensor the driver never opened
# runs again on a fresh bus, at most three times, when Wine's bus lost it (docs/testing.md), and its
# figures say so; a sensor that Wine lists and the driver does not open fails at once.
win_sensor() {
  local lost=0 part
  until "$@"; do
    tail -n 300 "$bus_log" >"$log.wine" 2>/dev/null
    [ "$lost" -lt 3 ] && grep -q 'Device opened/reconnected' "$log.why" 2>/dev/null && wine_lost_sensor || return 1
    lost=$((lost + 1))
    echo "Wine's HID bus lost the sensor ($(cat "$log.why")); the scenario again on a fresh bus" >>"$log"
    kill -KILL $(cat "/tmp/$BASHPID.pids") 2>/dev/null
    : >"/tmp/$BASHPID.pids"
    exec 7>&-
    fed_pid[sensor]=
    for part in devhost sensor wine why; do mv -f "$log.$part" "$log.$part.lost$lost" 2>/dev/null; done
    status_asked=0 status_answered=0 status_slowest=0 phase_cpu= rss_start= fd_start= handles_start=
    wine_restart
  done
  [ "$lost" -eq 0 ] || echo "$(cat "$log.note" 2>/dev/null); Wine's bus lost the sensor $lost time(s), passed on a fresh bus" >"$log.note"
}

# The Windows build's programs, from the folder with the stand-in.
rate_answered='^HID: (Report rate set to 50ms|Rate command - unexpected response \(byte0=0x23)'
ctl_cmd=(wine "$win/orvanectl.exe")
devhost_cmd=(wine "$win/orvane-devhost.exe")
devhost_as=()
status_wait=40
# Under Wine the process is the Windows program with Wine's own threads beside the driver's:
# the CPU bound is on the whole process.
reader_tid() { echo; }
# Handles flat, from the devhost's handle table (Wine's own handle count is always 0); the kinds
# go into the scenario's log.
handle_count() {
  local seen count
  seen=$(probe handles orvane-devhost.exe)
  echo "handle table: $seen" | paste -sd ' ' >>"$log"
  count=$(sed -n 's/^handles //p' <<<"$seen")
  echo "${count:-?}"
}
# Wine 8.0's HID class writes past its buffer when a report is longer than the descriptor's
# longest input report, and every HID device goes with it: lengths keeps the plain descriptor.
# Its HID bus now and then loses a sensor that comes while another is there: a swap takes the old
# one away first (docs/testing.md has the evidence of both).
sensor_args=(--plain-descriptor --swap-apart)

if wine_setup >"$out/wine_setup" 2>&1; then
  scenario win_sensor_found_presence win_sensor sensor_found_presence
  scenario win_sensor_unplug_replug win_sensor sensor_unplug_replug
  scenario win_board_com_port win_board_com_port
  scenario win_board_scan_and_arrival win_board_scan_and_arrival
  # The hostile patterns share one wineserver and HID bus, started for them with the debug
  # channels above.
  wine_restart
  # Not badflash: winebus now and then loses the sensor that follows one that comes and goes
  # every 2 s, and the driver never sees it. flood only in a long run: even swapped apart, winebus
  # fails to read the descriptor of the sensor that follows it too often for a gate, even with
  # the fresh bus above (docs/testing.md has the evidence of both).
  patterns=(lengths silence drop blink)
  [ "${ORVANE_VM_HOSTILE_SECONDS:-60}" -le 60 ] || patterns=(lengths flood silence drop blink)
  for pattern in "${patterns[@]}"; do
    scenario "win_hostile_$pattern" win_sensor "hostile_$pattern"
  done
  wine_stop
else
  echo "@@VM FAIL win_setup: $(tail -n 1 "$out/wine_setup")"
  failed=$((failed + 1))
fi
