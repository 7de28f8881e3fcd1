#!/usr/bin/env bash
# Boots a QEMU guest on Debian's kernel and runs the real-device scenarios (tests/vm/guest.sh) in
# it: the shipped driver against a sensor made through /dev/uhid and an LED board on a USB gadget.
# The guest sees the host's root file system read-only over virtio-9p, so it runs the very
# binaries the host built, and writes its logs to a second, writable share. No network device.
# Prints one line per scenario and a closing "N passed, N failed" line; exits 1 when one failed.
# Usage: tests/vm/run.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]    (default: build/linux of this checkout)
# With WINDOWS_BUILD_DIR (the cross build), the Windows programs then meet the same devices under
# the host's Wine in the guest (tests/vm/guest_windows.sh), with a prefix made here.
# ORVANE_VM_LOGS: a directory to keep the console and every scenario's logs in.
# ORVANE_VM_ACCEL: QEMU's accelerator (default tcg, software emulation).
# ORVANE_VM_HOSTILE_SECONDS: how long the hostile sensor misbehaves, shared between its patterns
# (default 60); e.g. ORVANE_VM_HOSTILE_SECONDS=1800 for a half-hour run.
# ORVANE_VM_ONLY: an extended regular expression (no blanks); only the scenarios whose names it
# matches run, e.g. ORVANE_VM_ONLY='^win_hostile_' while working on one of them.
# ORVANE_VM_WINEDEBUG: Wine's debug channels for its HID bus in the Windows hostile scenarios
# (default err+all,warn+hid), kept in each scenario's .wine log, e.g. +hid,+hidp.
# ORVANE_VM_TIMEOUT: the watchdog's bound on the whole guest run in seconds (default 240, plus
# twice the hostile time beyond its default; doubled and 240 more with a Windows build).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build/linux}" && pwd)
windows_build=
[ -n "${2:-}" ] && windows_build=$(cd "$2" && pwd)
hostile=${ORVANE_VM_HOSTILE_SECONDS:-60}
only=${ORVANE_VM_ONLY:-}
winedebug=${ORVANE_VM_WINEDEBUG:-}
case "$only$winedebug" in
  *[[:space:]]*) echo "vm: ORVANE_VM_ONLY and ORVANE_VM_WINEDEBUG go on the kernel command line; no blanks in them" >&2; exit 2 ;;
esac
case "$hostile" in
  '' | *[!0-9]*) echo "vm: ORVANE_VM_HOSTILE_SECONDS must be a whole number of seconds" >&2; exit 2 ;;
esac
limit=$((240 + (hostile > 60 ? 2 * (hostile - 60) : 0)))
[ -n "$windows_build" ] && limit=$((2 * limit + 240))
limit=${ORVANE_VM_TIMEOUT:-$limit}

for program in orvane-devhost orvanectl orvane-vm-uhid-sensor orvane-vm-board-peer orvane-vm-hid-open-race driver_OrvaneProximity.so; do
  [ -e "$build/bin/$program" ] || { echo "vm: $build/bin/$program is missing; build first" >&2; exit 2; }
done
if [ -n "$windows_build" ]; then
  for program in orvane-devhost.exe orvanectl.exe orvane-vm-win-probe.exe driver_OrvaneProximity.dll vm-wine/cfgmgr32.dll; do
    [ -e "$windows_build/bin/$program" ] || { echo "vm: $windows_build/bin/$program is missing; build first" >&2; exit 2; }
  done
  command -v wine >/dev/null || { echo "vm: no wine (scripts/setup.sh installs it)" >&2; exit 2; }
fi
kernel=$(ls /boot/vmlinuz-*-amd64 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || { echo "vm: no /boot/vmlinuz-*-amd64 (linux-image-amd64)" >&2; exit 2; }
kver=${kernel#/boot/vmlinuz-}
[ -d "/lib/modules/$kver" ] || { echo "vm: no modules for $kver" >&2; exit 2; }

work=$(mktemp -d /var/tmp/orvane-vm.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/initramfs"/{bin,dev,proc,sys,host,modules}

# The Wine prefix, made here (in the guest it would take minutes under emulation) and seen there
# read-only beneath a writable layer on the guest's tmpfs. With winebus's SDL bus on (the default),
# Wine 8.0 never starts the udev bus that shows hidraw devices.
if [ -n "$windows_build" ]; then
  (
    export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WINEPATH
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot --init </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v "Enable SDL" /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
  )
  [ -f "$work/wineprefix/system.reg" ] || { echo "vm: the Wine prefix could not be made" >&2; exit 2; }
fi

# The initramfs: static busybox, the modules that reach the 9p share, and the init below.
root="$work/initramfs"
cp /bin/busybox "$root/bin/busybox"
for module in virtio_pci 9pnet_virtio 9p; do
  modprobe -S "$kver" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' >"$work/modules"
while read -r path; do
  cp "$path" "$root/modules/"
  echo "${path##*/}" >>"$root/modules/order"
done <"$work/modules"
cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
while read -r module; do insmod "/modules/$module"; done </modules/order
arg() { sed -n "s/.*\borvane_$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
if mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /host; then
  mount -t proc proc /host/proc
  mount -t sysfs sysfs /host/sys
  mount -t devtmpfs devtmpfs /host/dev
  mount -t tmpfs tmpfs /host/tmp
  mount -t tmpfs tmpfs /host/run
  mkdir -p /host/tmp/out
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 out /host/tmp/out
  # A checkout or build under /tmp or /run is hidden by the guest's own tmpfs there: reach it
  # through its own share, at the same path.
  for share in repo build winbuild; do
    dir=$(arg $share)
    [ -n "$dir" ] || continue
    if [ ! -d "/host$dir" ] || [ -z "$(ls -A "/host$dir" 2>/dev/null)" ]; then
      mkdir -p "/host$dir" && mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose "$share" "/host$dir"
    fi
  done
  export ORVANE_VM_HOSTILE_SECONDS=$(arg hostile) ORVANE_VM_WINEPREFIX=$(arg wineprefix) ORVANE_VM_ONLY=$(arg only) \
    ORVANE_VM_WINEDEBUG=$(arg winedebug)
  chroot /host /bin/bash "$(arg repo)/tests/vm/guest.sh" "$(arg build)" /tmp/out $(arg winbuild) </dev/null >/dev/console 2>&1
  sync
else
  echo "@@VM boot failed: the host's root file system cannot be mounted"
fi
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"

# The Debian package, whose udev rules the guest checks as the package installs them.
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 2; }
mkdir -p "$work/out/deb" && mv "$work"/deb/orvane-proximity_*_amd64.deb "$work/out/deb/"

case "$here$build$windows_build" in
  *[[:space:]]*) echo "vm: the checkout and build paths go on the kernel command line; no blanks in them" >&2; exit 2 ;;
esac
# Software emulation by default, as on CI; ORVANE_VM_ACCEL=kvm:tcg where KVM works. Without SMAP:
# QEMU's emulated iretq from user mode reads the user stack as a supervisor access, which SMAP
# turns into a page fault in every Wine process (the kernel's oops names iretq in Wine's syscall
# return path); nothing the scenarios test depends on SMAP.
accel=${ORVANE_VM_ACCEL:-tcg}
cpus=$(nproc)
[ "$cpus" -gt 2 ] && cpus=2
# Wine's processes beside the Linux ones.
memory=768M
[ -n "$windows_build" ] && memory=1536M
win_args=()
if [ -n "$windows_build" ]; then
  win_args=(-fsdev "local,id=winbuild,path=$windows_build,security_model=none,readonly=on,multidevs=remap"
    -device virtio-9p-pci,fsdev=winbuild,mount_tag=winbuild)
fi
console="$work/console.log"
start=$(date +%s.%N)
set +e
# The watchdog: timeout ends QEMU (and -k kills it) when the guest does not power off in time.
timeout -k 5 "$limit" qemu-system-x86_64 \
  -machine pc,accel=$accel -cpu max,smap=off -smp "$cpus" -m "$memory" \
  -nodefaults -no-user-config -display none -no-reboot -nic none \
  -serial stdio -monitor none \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init orvane_repo=$here orvane_build=$build orvane_hostile=$hostile${only:+ orvane_only=$only}${winedebug:+ orvane_winedebug=$winedebug}${windows_build:+ orvane_winbuild=$windows_build orvane_wineprefix=$work/wineprefix}" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev local,id=repo,path="$here",security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=repo,mount_tag=repo \
  -fsdev local,id=build,path="$build",security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=build,mount_tag=build \
  -fsdev local,id=out,path="$work/out",security_model=none \
  -device virtio-9p-pci,fsdev=out,mount_tag=out \
  "${win_args[@]}" \
  </dev/null 2>"$work/qemu.err" | tee "$console" | while IFS= read -r line; do
  line=${line%$'\r'}
  case "$line" in
    "@@VM PASS "* | "@@VM FAIL "*) echo "${line#@@VM }" ;;
  esac
done
qemu=${PIPESTATUS[0]}
set -e
end=$(date +%s.%N)

sed -i 's/\r$//' "$console"
passed=$(grep -c '^@@VM PASS ' "$console" || true)
failed=$(grep -c '^@@VM FAIL ' "$console" || true)
if [ "$qemu" -eq 124 ] || [ "$qemu" -eq 137 ]; then
  echo "vm: the watchdog stopped the guest after ${limit}s" >&2
  failed=$((failed + 1))
elif [ "$qemu" -ne 0 ]; then
  echo "vm: qemu exited with $qemu" >&2
  cat "$work/qemu.err" >&2
  failed=$((failed + 1))
fi
if ! grep -q '^@@VM done' "$console"; then
  echo "vm: the scenarios did not finish; the console said:" >&2
  tail -n 40 "$console" >&2
  [ "$failed" -gt 0 ] || failed=1
fi
# The logs of a failed scenario, for whoever reads the CI output.
for log in "$work/out"/*.failed; do
  [ -e "$log" ] || continue
  echo "---- ${log##*/}" >&2
  tail -n 60 "$log" >&2
done
if [ -n "${ORVANE_VM_LOGS:-}" ]; then
  mkdir -p "$ORVANE_VM_LOGS" && cp -r "$work/out/." "$console" "$ORVANE_VM_LOGS/"
fi
boot=$(sed -n 's/^@@VM booted \([0-9.]*\).*/\1/p' "$console")
printf 'vm: guest booted in %ss (kernel uptime at the start of the scenarios), whole pass %.1fs\n' \
  "${boot:-?}" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
