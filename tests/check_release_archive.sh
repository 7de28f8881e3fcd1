#!/usr/bin/env bash
# `cpack` must make this platform's release archive with the driver folder, the daemon next to the
# library, its configuration, the default settings and orvanectl, and nothing of the tests.
set -euo pipefail
build=$1 platform=$2 version=$3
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
    *extra,
}
if names != expected:
    sys.exit(f"FAIL: layout differs\n  missing: {sorted(expected - names)}\n  extra: {sorted(names - expected)}")
for program in (f"{driver}/bin/{sub}/{daemon}", f"{top}/bin/{ctl}"):
    if modes and not modes[program] & 0o100:
        sys.exit(f"FAIL: {program} is not executable")
print("1 passed, 0 failed")
PY
