#!/bin/bash
# The real-device scenarios, run inside the guest that tests/vm/run.sh boots (as its init's only
# job, as root, on the host's read-only root file system). The shipped driver is loaded by
# orvane-devhost; the sensor is a uhid device, the LED board a USB gadget on dummy_hcd that the
# kernel's cdc_acm binds as /dev/ttyACM0.
# Usage: guest.sh BUILD_DIR OUT_DIR. Prints "@@VM PASS name (N s)" or "@@VM FAIL name: why" per
# scenario, then "@@VM done"; each scenario's logs land in OUT_DIR (NAME.failed when it failed).
set -uo pipefail
build=$1
out=$2
bin=$build/bin
echo "@@VM booted $(cut -d' ' -f1 /proc/uptime)"

export XDG_RUNTIME_DIR=/run/orvane
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin

for module in uhid hid_generic dummy_hcd libcomposite usb_f_acm cdc_acm; do
  modprobe "$module" || echo "@@VM FAIL modules: modprobe $module failed"
done
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config

# --- helpers ---------------------------------------------------------------------------------

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# wait_for FILE REGEX SECONDS [FROM_LINE]: true once a line after FROM_LINE matches.
wait_for() {
  local file=$1 regex=$2 deadline from=${4:-0}
  deadline=$(awk -v t="$(now)" -v s="$3" 'BEGIN { printf "%.3f", t + s }')
  while :; do
    # grep reads to the end: tail never writes into a closed pipe (pipefail would count it).
    tail -n +"$((from + 1))" "$file" 2>/dev/null | grep -E -- "$regex" >/dev/null && return 0
    awk -v t="$(now)" -v d="$deadline" 'BEGIN { exit !(t >= d) }' && return 1
    sleep 0.1
  done
}
lines() { wc -l <"$1"; }

fail() {
  echo "$*" >"$log.why"
  return 1
}
expect() { wait_for "$@" || fail "no '$2' in ${1##*/} within $3 s"; }

# orvanectl with its reply kept in the scenario's log.
ctl() {
  local reply
  reply=$("$bin/orvanectl" "$@" 2>&1)
  local rc=$?
  printf '$ orvanectl %s\n%s\n' "$*" "$reply" >>"$log"
  printf '%s\n' "$reply"
  return $rc
}

# Scenario bodies run in a subshell; their processes are noted for the clean-up after them.
track() { echo "$1" >>"/tmp/$BASHPID.pids"; }

devhost_pid=
# A scenario may run the devhost through a prefix (as another user, say).
devhost_as=()
start_devhost() {
  "${devhost_as[@]}" "$bin/orvane-devhost" --driver "$bin/driver_OrvaneProximity.so" --set report_rate_ms=50 \
    --set halolight_brightness_ceiling=255 "$@" \
    >"$log.devhost" 2>&1 &
  devhost_pid=$!
  track $!
  wait_for "$log.devhost" "initialized successfully|Init failed" 30 &&
    grep -q "initialized successfully" "$log.devhost" || fail "the devhost did not initialise"
}
# stop_devhost: Ctrl-C, as a user stops it; sets stop_seconds to the time Cleanup took.
stop_seconds=
stop_devhost() {
  [ -n "$devhost_pid" ] || return 0
  local start
  start=$(now)
  kill -INT "$devhost_pid"
  for _ in $(seq 600); do kill -0 "$devhost_pid" 2>/dev/null || break; sleep 0.05; done
  stop_seconds=$(elapsed "$start")
  if kill -0 "$devhost_pid" 2>/dev/null; then
    kill -KILL "$devhost_pid"
    wait "$devhost_pid" 2>/dev/null
    devhost_pid=
    fail "the devhost was still running 30 s after Ctrl-C"
    return 1
  fi
  wait "$devhost_pid"
  local rc=$?
  devhost_pid=
  [ "$rc" -eq 0 ] || fail "the devhost exited with $rc"
}

# The sensor and the board's peer take commands on stdin, from a fifo the scenario holds open on
# a descriptor of its own (7 for the sensor, 8 for the peer).
declare -A fed_pid
start_fed() {
  local name=$1 fd=$2
  shift 2
  rm -f "/tmp/$name.in"
  mkfifo "/tmp/$name.in"
  "$@" <"/tmp/$name.in" >"$log.$name" 2>&1 &
  fed_pid[$name]=$!
  track $!
  eval "exec $fd>/tmp/$name.in"
}
stop_fed() {
  local name=$1 fd=$2
  [ -n "${fed_pid[$name]:-}" ] || return 0
  echo quit >&"$fd"
  eval "exec $fd>&-"
  wait "${fed_pid[$name]}"
  fed_pid[$name]=
}

start_sensor() {
  start_fed sensor 7 "$bin/orvane-vm-uhid-sensor" "$@"
  expect "$log.sensor" '^created$' 10 && wait_for_hidraw
}
sensor() { echo "$*" >&7; }
stop_sensor() { stop_fed sensor 7; }
wait_for_hidraw() {
  for _ in $(seq 100); do
    ls /sys/class/hidraw/*/device/uevent >/dev/null 2>&1 &&
      grep -qi 'HID_ID=0003:00001209:00004F56' /sys/class/hidraw/*/device/uevent && return 0
    sleep 0.1
  done
  fail "no hidraw node for 1209:4F56"
}
# The LED board: a configfs gadget with one ACM function, and its peer on /dev/ttyGS0.
gadget=/sys/kernel/config/usb_gadget/halolight
make_gadget() {
  mkdir -p "$gadget" || return 1
  echo 0x303a >"$gadget/idVendor"
  echo 0x1001 >"$gadget/idProduct"
  echo 0x0200 >"$gadget/bcdUSB"
  mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1" "$gadget/functions/acm.usb0"
  echo "Orvane" >"$gadget/strings/0x409/manufacturer"
  echo "Halolight" >"$gadget/strings/0x409/product"
  echo "HL-VM-0001" >"$gadget/strings/0x409/serialnumber"
  ln -s "$gadget/functions/acm.usb0" "$gadget/configs/c.1/" 2>/dev/null
  return 0
}
board_tty() {
  local tty
  for tty in /sys/class/tty/ttyACM*; do
    [ -e "$tty" ] && echo "${tty##*/}" && return 0
  done
  return 1
}
plug_board() {
  ls /sys/class/udc | head -n 1 >"$gadget/UDC" || return 1
  for _ in $(seq 100); do board_tty >/dev/null && [ -c "/dev/$(board_tty)" ] && return 0; sleep 0.1; done
  fail "the gadget's port did not appear as ttyACM*"
}
unplug_board() {
  echo "" >"$gadget/UDC" 2>/dev/null
  for _ in $(seq 100); do board_tty >/dev/null || return 0; sleep 0.1; done
  fail "ttyACM* did not go away after the unbind"
}
start_peer() { start_fed board 8 "$bin/orvane-vm-board-peer" /dev/ttyGS0; }
peer() { echo "$*" >&8; }
stop_peer() { stop_fed board 8; }
# port_info TTY: the bytes queued for output and the port's closing wait in seconds (the time a
# last close waits for them), read without becoming the port's last user.
port_info() {
  python3 - "$1" <<'PY'
import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
queued = struct.unpack("i", fcntl.ioctl(fd, termios.TIOCOUTQ, bytes(4)))[0]
# struct serial_struct: closing_wait (centiseconds) at offset 40 on x86-64; 65535 means none.
wait = struct.unpack_from("H", fcntl.ioctl(fd, termios.TIOCGSERIAL, bytes(72)), 40)[0]
print(queued, "none" if wait == 65535 else wait / 100)
PY
}
frame_of() { printf '^frame( #%s){10}$' "$1"; }

passed=0
failed=0
scenario() {
  local name=$1
  shift
  log=$out/$name
  : >"$log"
  local start
  start=$(now)
  if ("$@") >>"$log" 2>&1; then
    echo "@@VM PASS $name ($(elapsed "$start") s)$(cat "$log.note" 2>/dev/null)"
    passed=$((passed + 1))
  else
    echo "@@VM FAIL $name: $(cat "$log.why" 2>/dev/null || echo "exited with an error")"
    failed=$((failed + 1))
  fi
  # Whatever the scenario left behind: no process of it and no board survive into the next.
  [ -n "$(ls /tmp/*.pids 2>/dev/null)" ] && kill -KILL $(cat /tmp/*.pids) 2>/dev/null
  rm -f /tmp/*.pids
  if [ -e "$log.why" ]; then
    local parts=("$log" "$log".*)
    for part in "${parts[@]}"; do
      [ -e "$part" ] && { echo "==== ${part##*/}"; cat "$part"; }
    done >"$log.failed"
  fi
  echo "" >"$gadget/UDC" 2>/dev/null
  for _ in $(seq 50); do board_tty >/dev/null || break; sleep 0.1; done
}

# The companion daemon that start-up spawns greets with a sweep and then shows the headset's state
# (off here: no sensor), once; a fill before that would be painted over.
daemon_settled() {
  grep -q '^Halolight: daemon spawned' "$log.devhost" || return 0
  local absent
  absent=$(sed -n 's/^absent *= *\([0-9a-fA-F]\{6\}\).*/\1/p' "$bin/orvane_halolight_ctl.conf" 2>/dev/null)
  absent=${absent:-ff4000}
  expect "$log.board" "$(frame_of "${absent,,}")" 15
}

# board_showing COLOUR: the board plugged in, its peer reading, the driver online on it and the
# strip filled with COLOUR (six hex digits, lower case).
board_showing() {
  plug_board || return 1
  start_peer
  start_devhost || return 1
  expect "$log.devhost" "^Halolight: online via USB on $(board_tty)$" 10 || return 1
  daemon_settled || return 1
  ctl halolight fill "$1" | grep "^OK fill=${1^^} leds=10$" >/dev/null || fail "fill $1 was refused" || return 1
  expect "$log.board" "$(frame_of "$1")" 10
}

# --- scenarios -------------------------------------------------------------------------------

sensor_found_presence() {
  start_sensor --value 200 || return 1
  start_devhost || return 1
  local dh=$log.devhost
  expect "$dh" '^HID: Device opened/reconnected$' 15 || return 1
  expect "$dh" '^HID: tracking_serial=LHR-0D0E0F10 \(from flash\)$' 15 || return 1
  expect "$dh" '^HID: Report rate set to 50ms$' 10 || return 1
  expect "$dh" '^HMD Serial: OV2-0001 -> ' 10 || return 1
  grep -q '^block 15$' "$log.sensor" || fail "the sensor was not asked for block 15" || return 1
  grep -q '^rate 50$' "$log.sensor" || fail "the sensor never got the rate command" || return 1
  sensor value 3000
  expect "$dh" 'UpdateBooleanComponent\(true\) = 0' 10 || return 1
  sensor value 200
  expect "$dh" 'UpdateBooleanComponent\(false\) = 0' 10 || return 1
  ctl status | grep 'open' >/dev/null || fail "status does not show the link open" || return 1
  stop_devhost || return 1
  grep -q '^HID: Device closed$' "$dh" || fail "no 'HID: Device closed' at Cleanup" || return 1
  stop_sensor
}

sensor_unplug_replug() {
  start_sensor --value 200 || return 1
  start_devhost || return 1
  local dh=$log.devhost
  expect "$dh" '^HID: Report rate set to 50ms$' 15 || return 1
  sensor unplug
  expect "$dh" '^HID: Device disconnected$' 10 || return 1
  ctl status | grep 'reconnecting' >/dev/null || fail "status does not show reconnecting while unplugged" || return 1
  local mark
  mark=$(lines "$dh")
  sensor plug
  # The reader tries again every 5 s while the sensor is away.
  expect "$dh" '^HID: Device opened/reconnected$' 12 "$mark" || return 1
  expect "$dh" '^HID: Report rate set to 50ms$' 10 "$mark" || return 1
  [ "$(grep -c '^created$' "$log.sensor")" -eq 2 ] || fail "the sensor was not created twice" || return 1
  sensor value 3000
  expect "$dh" 'UpdateBooleanComponent\(true\) = 0' 10 "$mark" || return 1
  stop_devhost || return 1
  stop_sensor
}

board_found_by_scan() {
  plug_board || return 1
  start_peer
  start_devhost || return 1
  local dh=$log.devhost tty
  tty=$(board_tty)
  expect "$dh" "^Halolight: transport=usb ddp_host='' ceiling=255 com_port=''$" 5 || return 1
  expect "$dh" "^Halolight: scan matched VID_303A&PID_1001 -> $tty$" 10 || return 1
  expect "$dh" "^Halolight: online via USB on $tty$" 10 || return 1
  ctl halolight status | grep "^port     : $tty$" >/dev/null || fail "status does not name $tty" || return 1
  ctl halolight on >/dev/null || fail "halolight on refused" || return 1
  expect "$log.board" '^line \{"on":true\}$' 10 || return 1
  stop_devhost || return 1
  stop_peer
}

# What the user asks for while the board is away is what it shows when it is back; the driver
# says once that the link is gone and once that it is back.
board_fill_unplug_replug() {
  board_showing ff8000 || return 1
  local mark tty dh=$log.devhost
  tty=$(board_tty)
  unplug_board || return 1
  for _ in $(seq 50); do
    ctl halolight status | grep '^conn:      reconnecting$' >/dev/null && break
    sleep 0.2
  done
  ctl halolight status | grep '^conn:      reconnecting$' >/dev/null || fail "status never showed reconnecting after the unplug" || return 1
  ctl halolight fill 00ffff | grep '^OK fill=00FFFF leds=10$' >/dev/null || fail "fill refused while unplugged" || return 1
  ctl halolight bri 100 | grep '^OK bri=100 ceiling=255$' >/dev/null || fail "bri refused while unplugged" || return 1
  mark=$(lines "$log.board")
  plug_board || return 1
  expect "$log.board" '^line \{"bri":100\}$' 15 "$mark" || return 1
  expect "$log.board" "$(frame_of 00ffff)" 15 "$mark" || return 1
  ! tail -n +"$((mark + 1))" "$log.board" | grep "$(frame_of ff8000)" >/dev/null || fail "the picture from before the unplug came back" || return 1
  expect "$dh" "^Halolight: link to $tty restored$" 10 || return 1
  [ "$(grep -c "^Halolight: link to $tty lost (err=[0-9]*)$" "$dh")" -eq 1 ] || fail "not one line for the loss" || return 1
  [ "$(grep -c "^Halolight: link to $tty restored$" "$dh")" -eq 1 ] || fail "not one line for the return" || return 1
  for _ in $(seq 50); do
    ctl halolight status | grep '^conn:      open$' >/dev/null && break
    sleep 0.2
  done
  ctl halolight status | grep '^conn:      open$' >/dev/null || fail "status not open again after the replug" || return 1
  stop_devhost || return 1
  stop_peer
}

# Unplugged and plugged back while the old port is still held open (by the driver, until it
# notices the loss): the kernel gives the board a new name, ttyACM1.
board_quick_replug() {
  board_showing ff00ff || return 1
  local mark
  mark=$(lines "$log.board")
  # Held open here too, the old port outlives the replug whether or not the driver has let go.
  exec 9<>"/dev/$(board_tty)"
  echo "" >"$gadget/UDC"
  ls /sys/class/udc | head -n 1 >"$gadget/UDC"
  for _ in $(seq 50); do [ -e /sys/class/tty/ttyACM1 ] && break; sleep 0.1; done
  exec 9>&-
  echo "board back as $(ls -d /sys/class/tty/ttyACM* | xargs -n1 basename | tr '\n' ' ')" >>"$log"
  [ -e /sys/class/tty/ttyACM1 ] || fail "the replugged board did not come back as ttyACM1" || return 1
  expect "$log.board" "$(frame_of ff00ff)" 15 "$mark" || return 1
  expect "$log.devhost" '^Halolight: board taken over on ttyACM1 \(ttyACM0 is gone\)$' 5 || return 1
  ctl halolight status | grep '^conn:      open$' >/dev/null || fail "status not open after the replug" || return 1
  stop_devhost || return 1
  stop_peer
}

board_plugged_late() {
  start_peer
  start_devhost || return 1
  local dh=$log.devhost tty
  expect "$dh" '^Halolight: disabled \(reason=scan_no_match\); registering hotplug watcher$' 10 || return 1
  ctl halolight status | grep '^err:       scan_no_match$' >/dev/null || fail "status does not show scan_no_match" || return 1
  plug_board || return 1
  tty=$(board_tty)
  expect "$dh" "^Halolight: hotplug re-init succeeded on $tty$" 15 || return 1
  # The late board gets the companion daemon too, which shows the headset's state.
  expect "$dh" '^Halolight: daemon spawned' 10 || return 1
  daemon_settled || return 1
  ctl halolight fill 0000ff | grep '^OK fill=0000FF leds=10$' >/dev/null || fail "fill refused after the re-init" || return 1
  expect "$log.board" "$(frame_of 0000ff)" 10 || return 1
  stop_devhost || return 1
  stop_peer
}

# The kernel announces the board before udev has let the user at its node: here the node stays
# closed to the driver, which runs as an ordinary user, until a second after the driver found the
# port, as a slow rule would leave it. The driver opens it once it may.
board_node_granted_late() {
  local user=65534 tty dh=$log.devhost
  export XDG_RUNTIME_DIR=/run/orvane-$user
  mkdir -p -m 700 "$XDG_RUNTIME_DIR" && chown "$user:$user" "$XDG_RUNTIME_DIR" || return 1
  devhost_as=(setpriv --reuid="$user" --regid="$user" --clear-groups --)
  start_peer
  start_devhost || return 1
  expect "$dh" '^Halolight: disabled \(reason=scan_no_match\); registering hotplug watcher$' 10 || return 1
  (
    wait_for "$dh" '^Halolight hotplug: scan matched VID_303A&PID_1001 -> ttyACM' 30 || exit 1
    "${devhost_as[@]}" sh -c 'for n in /dev/ttyACM*; do [ -w "$n" ] && echo writable || echo closed; done' >"$log.node"
    sleep 1
    lines "$dh" >"$log.mark"
    chmod 0666 /dev/ttyACM*
  ) &
  local grant=$!
  track $grant
  plug_board || return 1
  tty=$(board_tty)
  wait "$grant" || fail "the driver never scanned for the board" || return 1
  grep -qx closed "$log.node" || fail "the node was open to the driver's user before the grant" || return 1
  expect "$dh" "^Halolight: hotplug re-init succeeded on $tty$" 10 "$(cat "$log.mark")" || return 1
  expect "$dh" '^Halolight: daemon spawned' 10 || return 1
  daemon_settled || return 1
  ctl halolight fill 00ff80 | grep '^OK fill=00FF80 leds=10$' >/dev/null || fail "fill refused after the late grant" || return 1
  expect "$log.board" "$(frame_of 00ff80)" 10 || return 1
  stop_devhost || return 1
  stop_peer
}

cleanup_blackout() {
  board_showing 00ff00 || return 1
  local mark
  mark=$(lines "$log.board")
  stop_devhost || return 1
  expect "$log.board" "$(frame_of 000000)" 5 "$mark" || return 1
  expect "$log.board" '^line \{"on":false\}$' 5 "$mark" || return 1
  echo " Cleanup ${stop_seconds} s" >"$log.note"
  stop_peer
}

cleanup_stalled_board() {
  board_showing 00ff00 || return 1
  local tty filler
  tty=$(board_tty)
  # The board stops reading; a second writer fills every buffer on the way (the gadget's, the
  # tty's, cdc_acm's URBs) until writes to the port block.
  peer pause
  expect "$log.board" '^paused$' 5 || return 1
  head -c 4000000 /dev/zero >"/dev/$tty" &
  filler=$!
  track $!
  local queued=0
  for _ in $(seq 50); do
    sleep 0.2
    # Still writing after the buffers had time to drain into the gadget: the line is stalled.
    [ -d "/proc/$filler" ] && queued=$((queued + 1)) && [ "$queued" -ge 10 ] && break
  done
  [ "$queued" -ge 10 ] || fail "the port never stalled" || return 1
  ctl halolight fill ff0000 >/dev/null
  sleep 0.5
  local info
  info=$(port_info "/dev/$tty") || fail "cannot read the port's queue" || return 1
  echo "port before Cleanup: $info" >>"$log"
  set -- $info
  [ "$1" -gt 0 ] || fail "nothing queued on the stalled port" || return 1
  stop_devhost
  local rc=$?
  kill -KILL "$filler" 2>/dev/null
  wait "$filler" 2>/dev/null
  echo " Cleanup ${stop_seconds} s; $1 bytes were stuck and the port's closing wait is $2 s" >"$log.note"
  [ "$rc" -eq 0 ] || return 1
  awk -v s="$stop_seconds" 'BEGIN { exit !(s < 3) }' || fail "Cleanup took ${stop_seconds} s" || return 1
  stop_peer
}

udev_rules_match() {
  local deb
  deb=$(ls "$out"/deb/orvane-proximity_*_amd64.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no Debian package in $out/deb" || return 1
  local unpacked=/tmp/orvane-deb
  rm -rf "$unpacked" && dpkg-deb -x "$deb" "$unpacked" || fail "dpkg-deb -x $deb failed" || return 1
  local rules=$unpacked/usr/lib/udev/rules.d/60-orvane-proximity.rules
  [ -f "$rules" ] || fail "the package has no rules in /usr/lib/udev/rules.d" || return 1
  start_sensor || return 1
  plug_board || return 1
  # The package's rules alone, where it installs them, as the only rules udev knows of in this guest.
  local dir
  for dir in /etc/udev/rules.d /usr/lib/udev/rules.d; do
    mount -t tmpfs tmpfs "$dir" || return 1
  done
  cp "$rules" /usr/lib/udev/rules.d/
  mkdir -p /run/udev
  local hidraw tty ok=0
  for hidraw in /sys/class/hidraw/*; do
    grep -qi 'HID_ID=0003:00001209:00004F56' "$hidraw/device/uevent" && break
  done
  tty=/sys/class/tty/$(board_tty)
  for node in "$hidraw" "$tty"; do
    udevadm test --action=add "$node" >"$log.udev-${node##*/}" 2>&1
    if grep -qE '60-orvane-proximity.rules:[0-9]+ MODE 0660' "$log.udev-${node##*/}" &&
      grep -q '^TAGS=.*:uaccess:' "$log.udev-${node##*/}"; then
      echo "${node##*/}: matched" >>"$log"
    else
      echo "${node##*/}: the rule did not match" >>"$log"
      ok=1
    fi
  done
  umount /etc/udev/rules.d /usr/lib/udev/rules.d
  [ "$ok" -eq 0 ] || fail "$(grep -v matched "$log" | tr '\n' ' ')" || return 1
  stop_sensor
}

make_gadget || echo "@@VM FAIL gadget: the configfs gadget cannot be made"
scenario sensor_found_presence sensor_found_presence
scenario sensor_unplug_replug sensor_unplug_replug
scenario board_found_by_scan board_found_by_scan
scenario board_fill_unplug_replug board_fill_unplug_replug
scenario board_quick_replug board_quick_replug
scenario board_plugged_late board_plugged_late
scenario board_node_granted_late board_node_granted_late
scenario cleanup_blackout cleanup_blackout
scenario cleanup_stalled_board cleanup_stalled_board
scenario udev_rules_match udev_rules_match
echo "@@VM done $passed passed, $failed failed"
