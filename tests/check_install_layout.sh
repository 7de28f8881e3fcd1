#!/usr/bin/env bash
# `cmake --install` must lay out a SteamVR driver folder that vrpathreg can register.
set -euo pipefail
build=$1 platform=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
root="$prefix/OrvaneProximity"
fail() { echo "FAIL: $*" >&2; find "$prefix" >&2; exit 1; }
[ -f "$root/driver.vrdrivermanifest" ] || fail "no driver.vrdrivermanifest"
[ -f "$root/resources/settings/default.vrsettings" ] || fail "no default.vrsettings"
if [ "$platform" = win32 ]; then
  [ -f "$root/bin/win64/driver_OrvaneProximity.dll" ] || fail "no bin/win64/driver_OrvaneProximity.dll"
  [ -f "$root/bin/win64/orvane_halolight_ctl.exe" ] || fail "no daemon next to the driver"
  [ -f "$root/bin/win64/orvane_halolight_ctl.conf" ] || fail "no daemon configuration"
  [ -f "$prefix/bin/orvanectl.exe" ] || fail "no bin/orvanectl.exe"
else
  [ -f "$root/bin/linux64/driver_OrvaneProximity.so" ] || fail "no bin/linux64/driver_OrvaneProximity.so"
  [ -x "$root/bin/linux64/orvane_halolight_ctl" ] || fail "no daemon next to the driver"
  [ -f "$root/bin/linux64/orvane_halolight_ctl.conf" ] || fail "no daemon configuration"
  [ -f "$root/resources/udev/60-orvane-proximity.rules" ] || fail "no udev rules"
  [ -x "$prefix/bin/orvanectl" ] || fail "no bin/orvanectl"
  [ -f "$prefix/share/bash-completion/completions/orvanectl" ] || fail "no bash completion for orvanectl"
fi
# Only the driver's own files: no test builds or simulators in the folder.
extra=$(find "$root" -type f | grep -Ev '/(driver\.vrdrivermanifest|default\.vrsettings|60-orvane-proximity\.rules|driver_OrvaneProximity\.(so|dll)|orvane_halolight_ctl(\.exe)?|orvane_halolight_ctl\.conf)$' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"
python3 - "$root" <<'PY'
import json, sys
root = sys.argv[1]
manifest = json.load(open(root + "/driver.vrdrivermanifest"))
assert manifest["name"] == "OrvaneProximity", manifest
assert manifest["directory"] == "" and manifest["alwaysActivate"] is True and manifest["hmd_presence"] == [], manifest
settings = json.load(open(root + "/resources/settings/default.vrsettings"))["driver_OrvaneProximity"]
expected = {"report_rate_ms": 200, "log_verbosity": 0, "moving_avg_length": 8, "halolight_brightness_ceiling": 50,
            "halolight_com_port": "", "halolight_transport": "usb", "halolight_ddp_host": ""}
for key, value in expected.items():
    assert settings.get(key) == value, (key, settings.get(key))
PY
echo "1 passed, 0 failed"
