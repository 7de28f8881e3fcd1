#!/bin/bash
# The real-device scenarios, run inside the guest that tests/vm/run.sh boots (as its init's only
# job, as root, on the host's read-only root file system). The shipped driver is loaded by
# orvane-devhost; the sensor is a uhid device, the LED board a USB gadget on dummy_hcd that the
# kernel's cdc_acm binds as /dev/ttyACM0.
# With a third argument, the Windows build's programs then meet the same devices under Wine
# (tests/vm/guest_windows.sh).
# Usage: guest.sh BUILD_DIR OUT_DIR [WINDOWS_BUILD_DIR]. Prints "@@VM PASS name (N s)" or "@@VM FAIL name: why" per
# scenario, then "@@VM done"; each scenario's logs land in OUT_DIR (NAME.failed when it failed).
set -uo pipefail
build=$1
out=$2
windows_build=${3:-}
bin=$build/bin
echo "@@VM booted $(cut -d' ' -f1 /proc/uptime)"

export XDG_RUNTIME_DIR=/run/orvane XDG_STATE_HOME=/run/orvane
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

# The programs a scenario runs: the Linux build's, or under Wine the Windows build's.
ctl_cmd=("$bin/orvanectl")
devhost_cmd=("$bin/orvane-devhost" --driver "$bin/driver_OrvaneProximity.so")
# Seconds a status question may take: a Windows program's start under emulation takes a few.
status_wait=10

# orvanectl with its reply kept in the scenario's log.
ctl() {
  local reply rc
  reply=$("${ctl_cmd[@]}" "$@" 2>"$log.ctl-err")
  rc=$?
  # A Windows program ends its lines with a carriage return too.
  reply=${reply//$'\r'/}
  sed -i 's/\r$//' "$log.ctl-err"
  # orvanectl's hint lines for the user go to the log, not into the reply.
  grep '^hint: ' "$log.ctl-err" >>"$log"
  reply=$(printf '%s\n' "$reply"; grep -v '^hint: ' "$log.ctl-err")
  printf '$ orvanectl %s\n%s\n' "$*" "$reply" >>"$log"
  printf '%s\n' "$reply"
  return $rc
}

# The answer to the rate command. Under Wine the HID bus reads the sensor from the moment it
# appears, so a measurement may come before the answer, which is then logged as unexpected.
rate_answered='^HID: Report rate set to 50ms$'

# Scenario bodies run in a subshell; their processes are noted for the clean-up after them.
track() { echo "$1" >>"/tmp/$BASHPID.pids"; }

devhost_pid=
# A scenario may run the devhost through a prefix (as another user, say).
devhost_as=()
start_devhost() {
  if [ -n "$windows_build" ] && [ "${devhost_cmd[0]}" = wine ]; then
    # Lines as the Linux build writes them: without the carriage return of a Windows program.
    "${devhost_cmd[@]}" --set report_rate_ms=50 --set halolight_brightness_ceiling=255 "$@" \
      > >(sed -u 's/\r$//' >"$log.devhost") 2>&1 &
  else
    "${devhost_as[@]}" "${devhost_cmd[@]}" --set report_rate_ms=50 \
      --set halolight_brightness_ceiling=255 "$@" \
      >"$log.devhost" 2>&1 &
  fi
  devhost_pid=$!
  track $!
  wait_for "$log.devhost" "initialized successfully|Init failed" 60 &&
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
  [ -z "${ORVANE_VM_ONLY:-}" ] || [[ $name =~ $ORVANE_VM_ONLY ]] || return 0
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
  expect "$dh" "$rate_answered" 10 || return 1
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
  expect "$dh" "$rate_answered" 15 || return 1
  sensor unplug
  expect "$dh" '^HID: Device disconnected$' 10 || return 1
  ctl status | grep 'reconnecting' >/dev/null || fail "status does not show reconnecting while unplugged" || return 1
  local mark
  mark=$(lines "$dh")
  sensor plug
  # The reader tries again every 5 s while the sensor is away.
  expect "$dh" '^HID: Device opened/reconnected$' 12 "$mark" || return 1
  expect "$dh" "$rate_answered" 10 "$mark" || return 1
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
  # The gadget's serial number string, read back from the kernel's USB device.
  expect "$dh" "^Halolight: the board on $tty has USB serial number HL-VM-0001$" 10 || return 1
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
  export XDG_RUNTIME_DIR=/run/orvane-$user XDG_STATE_HOME=/run/orvane-$user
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

# --- a hostile sensor ---------------------------------------------------------------------------
# The uhid sensor misbehaves on purpose, one pattern per scenario (tests/vm/uhid_sensor.cpp), under
# the running driver: two hostile phases with a polite sensor in between, which must be found and
# give presence again. Throughout, the devhost stays up, "status" answers, the reader thread does
# not spin, memory and descriptors stay flat and the log does not run away; Cleanup, during the
# second phase, ends within its bound. ORVANE_VM_HOSTILE_SECONDS (60 by default) is shared between
# the scenarios, set-up and recovery included; of each share, 45% go to the first phase, 10% to
# the second.
hostile_seconds=${ORVANE_VM_HOSTILE_SECONDS:-60}
hostile_share_ms=$((hostile_seconds * 1000 / 6))
clock_hz=$(getconf CLK_TCK)

# Under software emulation every program started costs time: the figures are taken with the
# shell's own means where it has them.
usec() { local t=${EPOCHREALTIME/./}; echo $((10#$t)); }
# tenths N: N tenths as a decimal number.
tenths() { echo "$(($1 / 10)).$(($1 % 10))"; }
# ticks PID [TID]: the CPU time used so far (user and system), in clock ticks.
ticks() {
  local stat=/proc/$1/stat fields
  [ -n "${2:-}" ] && stat=/proc/$1/task/$2/stat
  read -r stat <"$stat" || return 1
  read -ra fields <<<"${stat##*) }"
  echo $((fields[11] + fields[12]))
}
# In one read: the kernel makes the file anew for each read at its offset, and a line before
# VmRSS that changed length in between (State: "S (sleeping)", "R (running)") would cut it.
rss_kb() {
  local value
  value=$(dd if="/proc/$1/status" bs=65536 count=1 2>/dev/null | awk '$1 == "VmRSS:" { print $2; exit }')
  [ -n "$value" ] && echo "$value"
}
fd_count() { local fds=(/proc/"$1"/fd/*); echo ${#fds[@]}; }
# The devhost's handles where the platform has them, "?" when they cannot be read; nothing here.
handle_count() { :; }
# What the sensor is started with besides its pattern.
sensor_args=()
# The reader is the first thread the driver starts (Init starts it before any other), so the
# second-oldest of the process.
reader_tid() { ls "/proc/$1/task" | sort -n | sed -n 2p; }
# cpu_tenths TICKS MICROSECONDS: the share of one core, in tenths of a per cent.
cpu_tenths() { echo $(($1 * 1000 * 1000000 / clock_hz / ($2 > 0 ? $2 : 1))); }

# hostile_phase MILLISECONDS CHECK: asks for the status every half second for that long; each reply
# must come (within a generous 10 s) and pass CHECK. Adds to the figures of the scenario.
status_asked=0
status_answered=0
status_slowest=0
phase_cpu=
rss_start=
fd_start=
handles_start=
hostile_phase() {
  local ms=$1 check=$2 pid=$devhost_pid tid start end t0 reply took p0 r0 lines0
  tid=$(reader_tid "$pid")
  p0=$(ticks "$pid") r0=$(ticks "$pid" "$tid") lines0=$(lines "$log.devhost")
  start=$(usec)
  end=$((start + ms * 1000))
  while [ "$(usec)" -lt "$end" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the devhost died during the $check phase" || return 1
    t0=$(usec)
    reply=$(timeout "$status_wait" "${ctl_cmd[@]}" status 2>&1)
    took=$(($(usec) - t0))
    status_asked=$((status_asked + 1))
    if [[ $reply == *" hid="* ]]; then
      status_answered=$((status_answered + 1))
    else
      printf 'unanswered status after %s ms: %s\n' "$((took / 1000))" "$reply" >>"$log"
    fi
    [ "$took" -gt "$status_slowest" ] && status_slowest=$took
    # The memory to compare with at the end: the process once it has answered, all set up.
    [ -n "$rss_start" ] || rss_start=$(rss_kb "$pid") fd_start=$(fd_count "$pid") handles_start=$(handle_count)
    "$check" "$reply" || fail "$check: $reply" || return 1
    sleep 0.5
  done
  local spent p1 r1 logged reader process
  spent=$(($(usec) - start))
  p1=$(ticks "$pid") r1=$(ticks "$pid" "$tid")
  logged=$(($(lines "$log.devhost") - lines0))
  reader=$(cpu_tenths $((r1 - r0)) "$spent") process=$(cpu_tenths $((p1 - p0)) "$spent")
  echo "phase $check: $((spent / 1000)) ms, reader (thread $tid) $(tenths "$reader")%, process $(tenths "$process")%, $logged log lines" >>"$log"
  local task
  for task in /proc/"$pid"/task/*; do
    echo "  thread ${task##*/}: $(ticks "$pid" "${task##*/}") ticks, in $(<"$task/wchan")" >>"$log"
  done
  phase_cpu="$phase_cpu $(tenths "$reader")/$(tenths "$process")"
  [ "$status_answered" -eq "$status_asked" ] || fail "status went unanswered during the $check phase" || return 1
  # Far bounds: a reader that spins takes a whole core; a driver that logs per report floods the log.
  [ "$reader" -lt 900 ] || fail "the reader took a whole core during the $check phase" || return 1
  [ "$logged" -lt $((200 * spent / 1000000 + 200)) ] ||
    fail "$logged log lines in $((spent / 1000)) ms during the $check phase" || return 1
}

answered() { [[ $1 == *" hid="* ]]; }
# Garbage is never a reading: the only measurements are the real ones, of 3000.
raw_is_real() { [[ $1 =~ \ prox_raw=(0|3000)\  ]]; }
# Behind an id byte a measurement is no measurement: the reading stays at the polite one's 3000.
raw_unchanged() { [[ $1 =~ \ prox_raw=3000\  ]]; }
# Records with a bad CRC are not applied, and no block shape makes up values.
calibration_default() { [[ $1 == *" thresh=1500 hyst=100 trim=0 "* ]]; }

# polite_again: a well-behaved sensor takes the hostile one's place; it is found, its flash is
# read, and presence follows it.
polite_again() {
  local dh=$log.devhost mark
  mark=$(lines "$dh")
  sensor value 200
  sensor swap polite
  # The reader waits 5 s before the next attempt when the device gave no measurement.
  expect "$dh" '^HID: Device opened/reconnected$' 15 "$mark" || return 1
  expect "$dh" '^HID: tracking_serial=LHR-0D0E0F10 \(from flash\)$' 15 "$mark" || return 1
  # The rate is sent; a measurement may come before its answer (the sensor streams meanwhile).
  expect "$dh" '^HID: (Report rate set to 50ms|Rate command - unexpected response \(byte0=0x23)' 10 "$mark" || return 1
  for _ in $(seq 50); do
    ctl status | grep 'proximity=false' >/dev/null && break
    sleep 0.2
  done
  ctl status | grep 'proximity=false .*thresh=1500 hyst=100 ' >/dev/null || fail "no absence from the polite sensor" || return 1
  mark=$(lines "$dh")
  sensor value 3000
  expect "$dh" 'UpdateBooleanComponent\(true\) = 0' 10 "$mark" || return 1
}

# hostile SCENARIO FIRST CHECK1 SECOND CHECK2 CLEANUP_BOUND
hostile() {
  local first=$1 check1=$2 second=$3 check2=$4 bound=$5 dh=$log.devhost
  local h1 h2 pid rss0 rss1 fd0 fd1 handles0 handles1
  # Most of the share goes to the first phase; the second is there for Cleanup to come in it.
  h1=$((hostile_share_ms * 45 / 100)) h2=$((hostile_share_ms / 10))
  start_fed sensor 7 "$bin/orvane-vm-uhid-sensor" --value 3000 --pattern "$first" "${sensor_args[@]}"
  expect "$log.sensor" '^created$' 10 || return 1
  hook watch "$first"
  start_devhost || return 1
  pid=$devhost_pid
  hostile_phase "$h1" "$check1" || return 1
  [ "$(type -t "check_$first")" = function ] && { "check_$first" || return 1; }
  polite_again || return 1
  sensor swap "$second"
  # After the swap, so that the polite sensor never sends it: only reports behind an id byte do.
  [ "$second" = numbered ] && sensor value 3001
  hostile_phase "$h2" "$check2" || return 1
  rss0=$rss_start fd0=$fd_start rss1=$(rss_kb "$pid") fd1=$(fd_count "$pid") handles0=$handles_start handles1=$(handle_count)
  stop_devhost || return 1
  stop_sensor
  local sent
  sent=$(grep '^done ' "$log.sensor" | grep -v '^done polite' | sed 's/^done //' | paste -sd ';' | sed 's/;/; /g')
  echo " reader/process CPU %:$phase_cpu; RSS ${rss0}->${rss1} kB; fds ${fd0}->${fd1};${handles0:+ handles ${handles0}->${handles1};} status ${status_answered}/${status_asked} (slowest $(tenths $((status_slowest / 100000))) s); Cleanup ${stop_seconds} s; $sent$(hook figures "$first")" >"$log.note"
  [ "$fd1" -le $((fd0 + 4)) ] || fail "descriptors went from $fd0 to $fd1" || return 1
  if [ -n "$handles0$handles1" ]; then
    [[ $handles0 =~ ^[0-9]+$ && $handles1 =~ ^[0-9]+$ ]] || fail "the handle table could not be read ($handles0, $handles1)" ||
      return 1
    [ "$handles1" -le $((handles0 + 8)) ] || fail "handles went from $handles0 to $handles1" || return 1
  fi
  [ -n "$rss0" ] && [ -n "$rss1" ] || fail "the resident size could not be read ($rss0, $rss1)" || return 1
  [ "$rss1" -le $((rss0 + 16384)) ] || fail "RSS grew from $rss0 to $rss1 kB" || return 1
  awk -v s="$stop_seconds" -v b="$bound" 'BEGIN { exit !(s < b) }' || fail "Cleanup took ${stop_seconds} s" || return 1
}

# What each pattern must have shown by the end of its first phase, and its own figures.
check_flood() {
  grep 'UpdateBooleanComponent(true) = 0' "$log.devhost" >/dev/null || fail "no presence under the flood"
}
check_badflash() {
  ! grep 'tracking_serial=LHR-BADCRC\|user_trim=' "$log.devhost" >/dev/null || fail "a record with a bad CRC was applied"
}
figures_badflash() {
  echo "; $(grep -c 'CRC mismatch' "$log.devhost") CRC mismatch lines in $(grep -c '^HID: Device opened' "$log.devhost") opens"
}
# The time a request the device never acknowledges holds the reader, timed while the status is asked.
watch_deaf() {
  (
    wait_for "$log.devhost" '^HID: Device opened/reconnected$' 20 || exit 0
    t0=$(now)
    wait_for "$log.devhost" '^HID: Failed to send feature report cmd=0x55' 20 && echo "$(elapsed "$t0")" >"$log.stall"
  ) &
  track $!
}
figures_deaf() {
  echo "; a request never acknowledged held the reader $(cat "$log.stall" 2>/dev/null || echo '?') s; $(grep -c '^HID: Failed to send feature report' "$log.devhost") failed requests"
}
figures_drop() {
  echo "; dropped at: $(sed -n 's/^drop //p' "$log.sensor" | paste -sd ' ')"
}
figures_blink() {
  echo "; $(grep -c '^HID: Device opened' "$log.devhost") opens of $(grep -c '^created$' "$log.sensor") appearances"
}
hook() { [ "$(type -t "$1_$2")" = function ] && "$1_$2"; return 0; }

hostile_lengths() { hostile lengths raw_is_real numbered raw_unchanged 3; }
hostile_flood() { hostile flood answered flood answered 3; }
hostile_badflash() { hostile badflash calibration_default badflash calibration_default 3; }
hostile_silence() { hostile deaf answered mute answered 3; }
hostile_drop() { hostile drop answered drop answered 3; }
hostile_blink() { hostile blink answered blink answered 3; }
# The driver's way of opening the sensor, in a tight loop beside a sensor that comes and goes: it
# must find it and miss it, and neither crash nor keep a descriptor.
hostile_open_race() {
  start_fed sensor 7 "$bin/orvane-vm-uhid-sensor" --pattern blink
  expect "$log.sensor" '^created$' 10 || return 1
  local result rc
  result=$("$bin/orvane-vm-hid-open-race" 4 2>&1)
  rc=$?
  echo "$result" >>"$log"
  echo " $result" >"$log.note"
  [ "$rc" -eq 0 ] || fail "the driver's opening ended with $rc: $result" || return 1
  [[ $result =~ ^opened\ [1-9][0-9]*,\ absent\ [1-9] ]] || fail "the sensor was never both found and missed: $result" || return 1
  stop_sensor
}
# --- end of a hostile sensor --------------------------------------------------------------------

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
# a hostile sensor
for pattern in lengths flood badflash silence drop blink open_race; do
  scenario "hostile_$pattern" "hostile_$pattern"
done
[ -n "$windows_build" ] && . "$(dirname "$0")/guest_windows.sh"
echo "@@VM done $passed passed, $failed failed"
