#!/usr/bin/env bash
# `cpack -G NSIS` must make OrvaneProximity-<version>-win64-setup.exe, a per-user installer. In a
# Wine prefix of its own: a silent install that cannot register exits 3 and says why; a silent
# install into a folder given with /D= (with a blank and Cyrillic and Japanese letters in its path,
# outside the ANSI code page) lays out the driver folder, orvanectl and the uninstaller, enters the
# product in the user's installed programs and registers the driver in the user's path registry,
# also when an earlier install's folder was deleted by hand, says that an earlier install for all
# users stays and takes its place in the path registry, writes install.log in UTF-8 with that
# folder's name whole, and the installed orvanectl takes that
# folder on its command line; the silent uninstall unregisters it, leaves every other entry of the
# registry as it was, and leaves nothing of ours behind; an uninstall whose unregister failed exits 3.
set -euo pipefail
build=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v makensis >/dev/null || fail "makensis is not installed (scripts/setup.sh installs nsis)"
out=$(mktemp -d)
# No menu entries on the Linux side for the shortcuts the installer makes.
export WINEPREFIX="$out/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WINEPATH
cleanup() { wineserver -k </dev/null >/dev/null 2>&1 || true; rm -rf "$out"; }
trap cleanup EXIT
(cd "$build" && cpack -G NSIS -B "$out/package" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack -G NSIS failed"; }
setup="$out/package/OrvaneProximity-$version-win64-setup.exe"
[ -f "$setup" ] || { ls "$out/package" >&2; fail "no $(basename "$setup")"; }
# A 64-bit product gets a 64-bit installer, which also runs where Wine has no 32-bit side.
x86_64-w64-mingw32-objdump -f "$setup" | grep -q 'file format pei-x86-64' ||
  fail "the installer is not 64-bit (this NSIS has no amd64-unicode stubs?): $(x86_64-w64-mingw32-objdump -f "$setup" | grep 'file format')"

# A prefix of our own. Every Wine program writes to a file, never to a pipe of ours: the server
# it starts keeps what it inherited open until it exits. `wineserver -w` waits until every
# process of the prefix has ended.
mkdir -p "$WINEPREFIX"
w() { wine "$@" </dev/null 2>>"$out/wine.log"; }
w wineboot --init >/dev/null || true
drive=$WINEPREFIX/drive_c
w cmd /c echo %LOCALAPPDATA% >"$out/localappdata"
localappdata=$(tr -d '\r' <"$out/localappdata")
case "$localappdata" in C:\\*) ;; *) fail "no LOCALAPPDATA in the prefix: '$localappdata'" ;; esac
registry_dir="$drive/$(printf '%s' "${localappdata#C:\\}" | tr '\\' /)/openvr"
mkdir -p "$registry_dir"
# SteamVR's path registry as it may stand: another driver and a key we do not know.
cat >"$registry_dir/openvrpaths.vrpath" <<'JSON'
{
  "config": ["C:\\Program Files (x86)\\Steam\\config"],
  "external_drivers": ["C:\\Drivers\\Other"],
  "runtime": ["C:\\Program Files (x86)\\Steam\\steamapps\\common\\SteamVR"],
  "unknown_key": {"kept": true},
  "version": 1
}
JSON
cp "$registry_dir/openvrpaths.vrpath" "$out/vrpath.before"

top='Orvane Тест'
target="C:\\$top\\ゲーム"
dir="$drive/$top/ゲーム"
# /D= takes the rest of the command line unquoted, as a user types it: Wine joins these words with
# blanks and quotes none of them.
install_once() { w "$setup" /S '/D=C:\Orvane' "Тест\\ゲーム" >"$out/install.out" 2>&1; }
# Under Wine on a busy machine the system now and then refuses to start a program before it ran
# (error 1359); the installer then exits 3 and install.log says it did not start orvanectl. Such an
# install runs again, at most twice, after `$1` has put back what the install found; every other
# outcome stands. Sets $code.
install() {
  local tries=1
  for (( ; ; tries++)); do
    code=0; install_once || code=$?
    wineserver -w
    [ "$code" = 3 ] && [ "$tries" -le 2 ] && tr -d '\r' <"$dir/install.log" 2>/dev/null | grep -q "did not start" || break
    echo "the system did not start orvanectl: the install again"
    eval "${1:-:}"
  done
}

# SteamVR has not written its registry yet: installed, not registered, exit code 3 and the reason.
mv "$registry_dir/openvrpaths.vrpath" "$out/vrpath.away"
install
[ "$code" = 3 ] || fail "a silent install that could not register exited with $code"
tr -d '\r' <"$dir/install.log" | grep -q "no path registry" || fail "install.log does not say why: $(cat "$dir/install.log")"
mv "$out/vrpath.away" "$registry_dir/openvrpaths.vrpath"
echo "a silent install that cannot register exits 3: $(tr -d '\r' <"$dir/install.log" | tail -1)"

# An earlier installer's install for all users: its folder under Program Files, registered in the
# user's path registry, and its entry under HKLM (or, later, the folder alone). The install says so
# and leaves it, as only an administrator may remove it; register takes it out of the registry.
all_users='C:\Program Files\OrvaneProximity'
all_users_dir="$drive/Program Files/OrvaneProximity"
all_users_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneProximity'
plant_all_users() {
  mkdir -p "$all_users_dir/OrvaneProximity/bin/win64"
  printf '{"name": "OrvaneProximity", "directory": ""}\n' >"$all_users_dir/OrvaneProximity/driver.vrdrivermanifest"
  printf 'library' >"$all_users_dir/OrvaneProximity/bin/win64/driver_OrvaneProximity.dll"
  python3 - "$registry_dir/openvrpaths.vrpath" "$all_users\\OrvaneProximity" <<'PY'
import json, sys
path, folder = sys.argv[1:]
registry = json.load(open(path, encoding="utf-8-sig"))
registry["external_drivers"] = (registry.get("external_drivers") or []) + [folder]
json.dump(registry, open(path, "w"), indent=2)
PY
}
says_all_users() {
  tr -d '\r' <"$dir/install.log" | grep -qF "An earlier install for all users is in $all_users." ||
    fail "the install does not say there is an install for all users: $(cat "$dir/install.log")"
  [ -f "$all_users_dir/OrvaneProximity/driver.vrdrivermanifest" ] || fail "the install for all users was touched"
}
plant_all_users
w reg add "$all_users_key" /v UninstallString /d "$all_users\\Uninstall.exe" /f >/dev/null || fail "reg add $all_users_key"

# The user deleted that install's folder by hand; its entry stays. A new install is not stopped.
rm -rf "$dir"
cp "$registry_dir/openvrpaths.vrpath" "$out/vrpath.planted"
install 'rm -rf "$dir"; cp "$out/vrpath.planted" "$registry_dir/openvrpaths.vrpath"'
[ "$code" = 0 ] || fail "the silent install after a deleted one exited with $code: $(cat "$dir/install.log")"
# install.log is UTF-8, both the installer's lines and what orvanectl said: the folder's name whole.
log=$(tr -d '\r' <"$dir/install.log")
grep -q "is gone" <<<"$log" || fail "the install does not say it replaced the earlier entry: $log"
for line in "The earlier install in $target is gone" "registered $target\\OrvaneProximity in "; do
  grep -qF "$line" <<<"$log" || fail "install.log lacks '$line' (not UTF-8?): $log"
done
says_all_users
tr -d '\r' <"$dir/install.log" | grep -qF "took out the other copy of the driver, $all_users\\OrvaneProximity" ||
  fail "register did not replace the install for all users: $(cat "$dir/install.log")"
echo "an install for all users is said and left, and its registration replaced"
for file in README.txt Uninstall.exe bin/orvanectl.exe OrvaneProximity/driver.vrdrivermanifest \
  OrvaneProximity/resources/settings/default.vrsettings OrvaneProximity/bin/win64/driver_OrvaneProximity.dll \
  OrvaneProximity/bin/win64/orvane_halolight_ctl.exe OrvaneProximity/bin/win64/orvane_halolight_ctl.conf; do
  [ -f "$dir/$file" ] || { find "$drive" -path "$drive/windows" -prune -o -print | grep -i orvane >&2; fail "not installed: $file"; }
done
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneProximity'
# Exported as a .reg file (UTF-16): reg query prints in the console's code page.
w reg export "$key" "$(winepath -w "$out/entry.reg" 2>/dev/null)" /y >/dev/null || fail "no installed-programs entry $key"
entry=$(iconv -f UTF-16 -t UTF-8 "$out/entry.reg" | tr -d '\r')
for value in "DisplayName.*Orvane Proximity" "DisplayVersion.*$version" "UninstallString.*Orvane Тест\\\\\\\\ゲーム\\\\\\\\Uninstall.exe" "Publisher.*Orvane"; do
  grep -q "$value" <<<"$entry" || fail "the installed-programs entry lacks $value: $entry"
done
echo "installed into $target; entry: $(grep -c '^"' <<<"$entry") values"

# Registered through orvanectl: the folder added once, everything else kept; after the uninstall,
# the registry exactly as it was.
cat >"$out/check_registry.py" <<'PY'
import json, sys
path, before, folder, state = sys.argv[1:]
now, old = json.load(open(path, encoding="utf-8-sig")), json.load(open(before))
drivers = now.get("external_drivers") or []
listed = [d for d in drivers if d.lower().rstrip("\\") == folder.lower()]
if state == "registered":
    if len(listed) != 1:
        sys.exit(f"FAIL: {folder} listed {len(listed)} times: {drivers}")
    now["external_drivers"] = [d for d in drivers if d not in listed]
if now != old:
    sys.exit(f"FAIL: the registry is not as it was, but for our folder: {now}")
PY
check_registry() { python3 "$out/check_registry.py" "$registry_dir/openvrpaths.vrpath" "$out/vrpath.before" "$target\\OrvaneProximity" "$1"; }
check_registry registered || { cat "$out/install.out" "$dir/install.log" >&2; fail "registration"; }
echo "registered $target\\OrvaneProximity"
rm -rf "$all_users_dir"
w reg delete "$all_users_key" /f >/dev/null || fail "reg delete $all_users_key"

# The installed orvanectl takes a folder named outside the code page on its command line and
# prints it as UTF-8.
w "$dir/bin/orvanectl.exe" register "$target\\OrvaneProximity" >"$out/again.out" 2>&1 || fail "register again: $(cat "$out/again.out")"
grep -qF "$target\\OrvaneProximity is registered already" "$out/again.out" || fail "register again said: $(cat "$out/again.out")"

w "$dir/Uninstall.exe" /S >"$out/uninstall.log" 2>&1 || fail "the silent uninstall exited with $?"
# The uninstaller runs on from a copy of itself.
wineserver -w
check_registry unregistered || fail "unregistration"
[ ! -e "$dir" ] || fail "left behind: $(find "$dir")"
w reg query "$key" >/dev/null && fail "the installed-programs entry is still there"
w reg query 'HKCU\Software\Orvane' >/dev/null && fail "HKCU\\Software\\Orvane is still there"
# The folder above the one given with /D= is the user's; it is left, empty.
rmdir "$drive/$top" || fail "left behind: $(find "$drive/$top")"
left=$(find "$drive" -path "$drive/windows" -prune -o -iname '*orvane*' -print)
[ -z "$left" ] || fail "left behind: $left"
echo "uninstalled: no file, entry or registration of ours left"

# An uninstall whose unregister failed (a registry SteamVR left broken) says so: run in place, so
# that its exit code is seen, it ends with 3.
plant_all_users
install
[ "$code" = 0 ] || fail "the silent install exited with $code: $(cat "$dir/install.log")"
says_all_users
echo "a folder for all users without its entry is said too"
printf '{"external_drivers": [' >"$registry_dir/openvrpaths.vrpath"
# _?= too takes the rest of the line unquoted.
code=0; w "$dir/Uninstall.exe" /S '_?=C:\Orvane' "Тест\\ゲーム" >"$out/uninstall.log" 2>&1 || code=$?
wineserver -w
[ "$code" = 3 ] || fail "an uninstall whose unregister failed exited with $code"
echo "an uninstall whose unregister failed exits 3"
echo "1 passed, 0 failed"
