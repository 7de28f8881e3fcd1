#!/usr/bin/env bash
# `cpack` must make this platform's release archive with the driver folder, the daemon next to the
# library, its configuration, the default settings, orvanectl and a README, and nothing of the
# tests; its binaries stripped, and beside it the debug archive whose .debug files they name.
set -euo pipefail
build=$1 platform=$2 version=$3 objdump=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >/dev/null)
if [ "$platform" = win32 ]; then
  archive="$out/OrvaneProximity-$version-win64.zip"
else
  archive="$out/OrvaneProximity-$version-linux64.tar.gz"
fi
[ -f "$archive" ] || { echo "FAIL: no $(basename "$archive")" >&2; ls -R "$out" >&2; exit 1; }
python3 - "$archive" "$platform" "$version" <<'PY'
import sys, tarfile, zipfile
archive, platform, version = sys.argv[1:]
if platform == "win32":
    top = f"OrvaneProximity-{version}-win64"
    with zipfile.ZipFile(archive) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
    lib, daemon, ctl = "driver_OrvaneProximity.dll", "orvane_halolight_ctl.exe", "orvanectl.exe"
    sub, extra = "win64", []
    modes = {}
else:
    top = f"OrvaneProximity-{version}-linux64"
    with tarfile.open(archive) as t:
        members = [m for m in t.getmembers() if m.isfile()]
    names = {m.name for m in members}
    modes = {m.name: m.mode for m in members}
    lib, daemon, ctl = "driver_OrvaneProximity.so", "orvane_halolight_ctl", "orvanectl"
    sub, extra = "linux64", [f"{top}/OrvaneProximity/resources/udev/60-orvane-proximity.rules",
                             f"{top}/share/bash-completion/completions/orvanectl"]
driver = f"{top}/OrvaneProximity"
expected = {
    f"{driver}/driver.vrdrivermanifest",
    f"{driver}/resources/settings/default.vrsettings",
    f"{driver}/bin/{sub}/{lib}",
    f"{driver}/bin/{sub}/{daemon}",
    f"{driver}/bin/{sub}/orvane_halolight_ctl.conf",
    f"{top}/bin/{ctl}",
    f"{top}/README.txt",
    *extra,
}
if names != expected:
    sys.exit(f"FAIL: layout differs\n  missing: {sorted(expected - names)}\n  extra: {sorted(names - expected)}")
for program in (f"{driver}/bin/{sub}/{daemon}", f"{top}/bin/{ctl}"):
    if modes and not modes[program] & 0o100:
        sys.exit(f"FAIL: {program} is not executable")
PY
# Unpacked together, each binary is stripped and names the .debug file beside it, which holds
# the debug information.
unpacked="$out/unpacked"
mkdir -p "$unpacked"
if [ "$platform" = win32 ]; then
  sub=win64 debug="$out/OrvaneProximity-$version-win64-debug.zip"
  binaries=(driver_OrvaneProximity.dll orvane_halolight_ctl.exe ../../../bin/orvanectl.exe)
  [ -f "$debug" ] || { echo "FAIL: no $(basename "$debug")" >&2; exit 1; }
  python3 -c 'import sys, zipfile; [zipfile.ZipFile(a).extractall(sys.argv[1]) for a in sys.argv[2:]]' "$unpacked" "$archive" "$debug"
else
  sub=linux64 debug="$out/OrvaneProximity-$version-linux64-debug.tar.gz"
  binaries=(driver_OrvaneProximity.so orvane_halolight_ctl ../../../bin/orvanectl)
  [ -f "$debug" ] || { echo "FAIL: no $(basename "$debug")" >&2; exit 1; }
  tar -xzf "$archive" -C "$unpacked" && tar -xzf "$debug" -C "$unpacked"
fi
dir="$unpacked/OrvaneProximity-$version-$sub/OrvaneProximity/bin/$sub"
# Unpacked anywhere, bin/orvanectl registers the driver folder beside it when given none.
if [ "$platform" != win32 ]; then
  top="$unpacked/OrvaneProximity-$version-$sub"
  mkdir -p "$out/config/openvr"
  echo '{"external_drivers":["/opt/other"]}' >"$out/config/openvr/openvrpaths.vrpath"
  XDG_CONFIG_HOME="$out/config" "$top/bin/orvanectl" register >"$out/register.log" 2>&1 ||
    { cat "$out/register.log" >&2; echo "FAIL: bin/orvanectl register" >&2; exit 1; }
  listed=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["external_drivers"])' "$out/config/openvr/openvrpaths.vrpath")
  [ "$listed" = "['/opt/other', '$top/OrvaneProximity']" ] || { echo "FAIL: bin/orvanectl register listed $listed" >&2; exit 1; }
fi
for binary in "${binaries[@]}"; do
  file="$dir/$binary"
  sections=$("$objdump" -h "$file" | awk '$1 ~ /^[0-9]+$/ {print $2}')
  if printf '%s\n' "$sections" | grep -qx '\.debug_info'; then
    echo "FAIL: $binary is not stripped" >&2; exit 1
  fi
  rm -f "$out/link"
  "${objdump%objdump}objcopy" --dump-section ".gnu_debuglink=$out/link" "$file" "$out/scratch" 2>/dev/null || true
  link=$(tr '\0' '\n' <"$out/link" 2>/dev/null | head -n 1 || true)
  name=$(basename "$file").debug
  [ "$link" = "$name" ] || { echo "FAIL: $binary does not name $name (it names '$link')" >&2; exit 1; }
  # grep -c reads to the end: with pipefail, grep -q leaving early would fail objdump's last write.
  "$objdump" -h "$(dirname "$file")/$name" | grep -c '\.debug_info' >/dev/null ||
    { echo "FAIL: $name holds no debug information" >&2; exit 1; }
done
echo "1 passed, 0 failed"
