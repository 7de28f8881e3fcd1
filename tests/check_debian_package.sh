#!/usr/bin/env bash
# `cpack -G DEB` must make orvane-proximity_<version>_amd64.deb: the driver folder under
# /usr/lib/orvane-proximity, orvanectl on the PATH, the udev rules where udev reads them, docs and
# a machine-readable copyright; Depends from what the binaries link, not the C++ runtime; stripped
# binaries; maintainer scripts that install and remove cleanly where udev does not run; and no
# error from lintian.
set -euo pipefail
build=$1 version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb="$out/orvane-proximity_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$out" >&2; fail "no $(basename "$deb")"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = orvane-proximity ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
depends=$(field Depends)
for need in libc6; do
  grep -qE "(^|, )$need( |,|$)" <<<"$depends" || fail "Depends lacks $need: $depends"
done
grep -qE 'libstdc\+\+|libgcc' <<<"$depends" && fail "Depends names the C++ runtime: $depends"
echo "Depends: $depends; Installed-Size: $(field Installed-Size) KiB"

# The files, exactly; modes and the link.
lib=usr/lib/orvane-proximity
dpkg-deb -c "$deb" | awk '{ sub(/^\.\//, "", $6); print substr($1, 1, 10), $6, $8 }' >"$out/contents"
expected="lrwxrwxrwx usr/bin/orvanectl ../lib/orvane-proximity/bin/orvanectl
-rw-r--r-- $lib/OrvaneProximity/bin/linux64/driver_OrvaneProximity.so
-rwxr-xr-x $lib/OrvaneProximity/bin/linux64/orvane_halolight_ctl
-rw-r--r-- $lib/OrvaneProximity/bin/linux64/orvane_halolight_ctl.conf
-rw-r--r-- $lib/OrvaneProximity/driver.vrdrivermanifest
-rw-r--r-- $lib/OrvaneProximity/resources/settings/default.vrsettings
-rw-r--r-- $lib/OrvaneProximity/resources/udev/60-orvane-proximity.rules
-rwxr-xr-x $lib/bin/orvanectl
-rw-r--r-- usr/lib/udev/rules.d/60-orvane-proximity.rules
-rw-r--r-- usr/share/bash-completion/completions/orvanectl
-rw-r--r-- usr/share/doc/orvane-proximity/README
-rw-r--r-- usr/share/doc/orvane-proximity/changelog.gz
-rw-r--r-- usr/share/doc/orvane-proximity/copyright
-rw-r--r-- usr/share/man/man1/orvanectl.1.gz"
actual=$(grep -v '^d' "$out/contents" | sed 's/ *$//' | sort -k2)
[ "$actual" = "$expected" ] || fail "contents differ:
$(diff <(echo "$expected") <(echo "$actual"))"
grep '^d' "$out/contents" | grep -v '^drwxr-xr-x' && fail "a directory is not 0755"

# Nothing in /etc: SteamVR's container replaces it, and the daemon's configuration is read beside
# the daemon (or from the user's own copy).
dpkg-deb -e "$deb" "$out/control"
[ ! -e "$out/control/conffiles" ] || fail "conffiles: $(cat "$out/control/conffiles")"
dpkg-deb -x "$deb" "$out/root"
root=$out/root
for binary in $lib/OrvaneProximity/bin/linux64/driver_OrvaneProximity.so $lib/OrvaneProximity/bin/linux64/orvane_halolight_ctl $lib/bin/orvanectl; do
  objdump -h "$root/$binary" | grep -c '\.debug_info' >/dev/null && fail "$binary is not stripped"
done
cmp -s "$root/usr/lib/udev/rules.d/60-orvane-proximity.rules" "$root/$lib/OrvaneProximity/resources/udev/60-orvane-proximity.rules" ||
  fail "the udev rules differ from the driver folder's"
head -n 1 "$root/usr/share/doc/orvane-proximity/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || fail "copyright is not machine-readable"
zcat "$root/usr/share/doc/orvane-proximity/changelog.gz" | head -n 1 | grep -q "^orvane-proximity ($version) " ||
  fail "changelog.gz does not start with this version"
"$root/usr/bin/orvanectl" --version | grep -qx "orvanectl $version" || fail "/usr/bin/orvanectl --version"
# /usr/bin/orvanectl, a link, registers the package's driver folder when given none, and takes it out.
config=$out/config
mkdir -p "$config/openvr"
echo '{"external_drivers":null,"version":1}' >"$config/openvr/openvrpaths.vrpath"
drivers() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["external_drivers"])' "$config/openvr/openvrpaths.vrpath"; }
XDG_CONFIG_HOME=$config "$root/usr/bin/orvanectl" register >"$out/register.log" 2>&1 || { cat "$out/register.log" >&2; fail "orvanectl register"; }
[ "$(drivers)" = "['$root/$lib/OrvaneProximity']" ] || fail "orvanectl register listed: $(drivers)"
XDG_CONFIG_HOME=$config "$root/usr/bin/orvanectl" unregister >>"$out/register.log" 2>&1 || { cat "$out/register.log" >&2; fail "orvanectl unregister"; }
[ "$(drivers)" = "[]" ] || fail "orvanectl unregister left: $(drivers)"

# Installed and removed with dpkg into a scratch root, in a mount namespace where udev does not run:
# the scripts must tolerate that and tell the user to register.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  admin=$out/target/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates" && : >"$admin/status"
  dpkg_in() {
    unshare -m sh -c 'mount -t tmpfs tmpfs /run && exec "$@"' sh \
      dpkg --root="$out/target" --force-script-chrootless --force-depends --force-not-root --log=/dev/null "$@"
  }
  dpkg_in -i "$deb" >"$out/install.log" 2>&1 || { cat "$out/install.log" >&2; fail "dpkg -i failed"; }
  grep -q 'orvanectl register' "$out/install.log" || { cat "$out/install.log" >&2; fail "postinst does not tell to run orvanectl register"; }
  [ -f "$out/target/$lib/OrvaneProximity/driver.vrdrivermanifest" ] || fail "dpkg -i installed no driver folder"
  dpkg_in --purge orvane-proximity >"$out/remove.log" 2>&1 || { cat "$out/remove.log" >&2; fail "dpkg --purge failed"; }
  left=$(cd "$out/target" && find . -path ./var -prune -o ! -type d -print)
  [ -z "$left" ] || fail "left after purge: $left"
  echo "dpkg: installs and purges cleanly without udev"
fi

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
set +e
lintian --tag-display-limit 0 --display-info "$deb" >"$out/lintian.log" 2>&1
lintian_rc=$?
set -e
sed 's/^/lintian: /' "$out/lintian.log"
grep -q '^E: ' "$out/lintian.log" && fail "lintian reports errors"
[ "$lintian_rc" -eq 0 ] || fail "lintian exited with $lintian_rc"
echo "1 passed, 0 failed"
