#!/usr/bin/env bash
# SteamVR as it runs on Linux since 2.5: its server inside the Steam Linux Runtime container
# (pressure-vessel, on bubblewrap). The container here follows the runtime's published
# shared-paths rules, not our code:
#   - the runtime's own /usr, /bin, /lib* and /etc replace the host's; the host's /usr and /etc
#     are seen only at /run/host/usr and /run/host/etc;
#   - /opt, /srv and the other top-level folders are not shared;
#   - the home, /tmp, /dev, /proc and /sys (read-only) are; so are process ids and the network;
#   - /run is private, with a new, empty XDG_RUNTIME_DIR.
# The runtime's /usr is not at hand here, so the host's stands in for its libraries, with what
# our package installed under /usr masked: the runtime's /usr never holds it.
#
# Both routes, as a new user takes them: the Debian package installed on this machine and
# registered with /usr/bin/orvanectl, and the release archive unpacked in the user's home and
# registered with its bin/orvanectl. For each, the devhost stands in for vrserver: it loads
# the driver that the user's path registry names, as SteamVR does, inside the container and
# then outside it. Outside, `orvanectl status`, `orvanectl watch --lines` and `orvanectl doctor`
# must reach it, and the companion daemon must start inside and connect.
#
# As root (it makes a user, and mount and network namespaces of its own, in which the package is
# installed over /usr, /etc and dpkg's database, so that nothing of it reaches the machine); the
# user runs everything else, as the container does not share /root. Exit 77: cannot run here.
# Usage: check_container.sh BUILD_DIR VERSION
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  inside=1
  shift
else
  inside=0
fi
build=$(cd "$1" && pwd) version=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_s=30 # the generous wait for what must happen

if [ "$inside" = 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "needs root, to make a user and namespaces"; exit 77; }
  command -v bwrap >/dev/null || fail "bwrap is not installed (scripts/setup.sh installs bubblewrap)"
  work=$(mktemp -d /tmp/orvane-container-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  chmod 0755 "$work"
  mkdir "$work/pkg"
  (cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 && cpack -G TGZ -B "$work/pkg" >>"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  chmod -R a+rX "$work/pkg"
  cp "$build/bin/orvane-devhost" "$work/vrserver"
  chmod 0755 "$work/vrserver"
  # A machine of the test's own: its mounts and its network end with it.
  WORK=$work unshare --mount --net --propagation private bash "$0" --inside "$build" "$version"
  exit $?
fi

# ---- inside the test's own namespaces, as root ----
work=$WORK
mount -t tmpfs -o mode=0755 tmpfs /run # no udev to reach; the host side's /run/user
for dir in usr etc var/lib/dpkg; do
  mkdir -p "$work/overlay/$dir/upper" "$work/overlay/$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/overlay/$dir/upper,workdir=$work/overlay/$dir/work" "/$dir"
done
mount -t tmpfs -o mode=0755 tmpfs /home
ip link set lo up
# The simulated board listens at WLED's own ports, 80 among them, as the user.
sysctl -q -w net.ipv4.ip_unprivileged_port_start=0

user=orvtest
useradd -l -M -U -d "/home/$user" -s /bin/sh "$user"
uid=$(id -u "$user") gid=$(id -g "$user")
home=/home/$user
install -d -m 0700 -o "$uid" -g "$gid" "$home" "/run/user/$uid"
user_env=(setpriv --reuid="$uid" --regid="$gid" --init-groups --
  env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="/run/user/$uid" LANG=C.UTF-8)
as_user() { "${user_env[@]}" "$@"; }

# SteamVR has run once: its runtime in the Steam library under the home, and the path registry.
steam=$home/.local/share/Steam
as_user mkdir -p "$steam/config" "$steam/logs" "$steam/steamapps/common/SteamVR/bin/linux64" "$home/.config/openvr"
as_user cp "$work/vrserver" "$steam/steamapps/common/SteamVR/bin/linux64/vrserver"
vrserver=$steam/steamapps/common/SteamVR/bin/linux64/vrserver
registry=$home/.config/openvr/openvrpaths.vrpath
as_user sh -c "printf '%s\n' '{\"config\":[\"$steam/config\"],\"external_drivers\":null,\"log\":[\"$steam/logs\"],\"runtime\":[\"$steam/steamapps/common/SteamVR\"],\"version\":1}' >'$registry'"

# The container's /etc: the runtime's own, with the user as pressure-vessel adds them.
runtime_etc=$work/runtime-etc
mkdir -p "$runtime_etc"
cp /etc/ld.so.cache /etc/nsswitch.conf "$runtime_etc/" 2>/dev/null || true
grep -E "^(root|$user):" /etc/passwd >"$runtime_etc/passwd"
grep -E "^(root|$user):" /etc/group >"$runtime_etc/group"

# The container, as pressure-vessel builds it from the rules above.
container_args() {
  bwrap=(bwrap --die-with-parent --unshare-ipc --unshare-uts --ro-bind /usr /usr)
  # What the package put under /usr is the host's, not the runtime's.
  [ -d /usr/lib/orvane-proximity ] && bwrap+=(--tmpfs /usr/lib/orvane-proximity)
  bwrap+=(--symlink usr/bin /bin --symlink usr/sbin /sbin --symlink usr/lib /lib --symlink usr/lib64 /lib64
    --ro-bind "$runtime_etc" /etc
    --dev-bind /dev /dev --proc /proc --ro-bind /sys /sys
    --bind /tmp /tmp --bind "$home" "$home"
    --tmpfs /run --dir "/run/user/$uid" --chmod 0700 "/run/user/$uid"
    --ro-bind /usr /run/host/usr --ro-bind /etc /run/host/etc
    --setenv XDG_RUNTIME_DIR "/run/user/$uid" --chdir "$home")
}
container() {
  container_args
  as_user "${bwrap[@]}" "$@"
}

log=$work/vrserver.log
server_pid=
start_server() { # inside | outside
  : >"$log"
  bwrap=()
  [ "$1" = inside ] && container_args
  # One simple command, so that $! is the process itself (setpriv and env run it in their place).
  "${user_env[@]}" "${bwrap[@]}" "$vrserver" --registered --sim-board net --wled-ports >"$log" 2>&1 &
  server_pid=$!
}
stop_server() {
  [ -n "$server_pid" ] || return 0
  # The stand-in's clean stop, as SteamVR's own: inside the container it is bwrap's child (the
  # process ids are shared).
  local target=$server_pid child
  child=$(cat "/proc/$server_pid/task/$server_pid/children" 2>/dev/null | awk '{ print $1 }')
  [ "$(readlink "/proc/$server_pid/exe" 2>/dev/null)" = "$(command -v bwrap)" ] && [ -n "$child" ] && target=$child
  kill -TERM "$target" 2>/dev/null || true
  for _ in $(seq $((wait_s * 10))); do
    [ "$(awk '{ print $3 }' "/proc/$server_pid/stat" 2>/dev/null || echo gone)" != Z ] || break
    [ -e "/proc/$server_pid" ] || break
    sleep 0.1
  done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
trap stop_server EXIT
wait_for() { # condition, what failed
  for _ in $(seq $((wait_s * 10))); do
    eval "$1" && return 0
    [ -e "/proc/$server_pid" ] && [ "$(awk '{ print $3 }' "/proc/$server_pid/stat")" != Z ] || { sed 's/^/vrserver: /' "$log" >&2; fail "$2 (the server ended)"; }
    sleep 0.1
  done
  sed 's/^/vrserver: /' "$log" >&2
  fail "$2"
}

check_route() { # name, orvanectl, folder as the host sees it, folder as the container sees it
  local name=$1 ctl=$2 folder=$3 seen=$4
  echo "== $name"
  as_user "$ctl" register >"$work/register.log" 2>&1 || { cat "$work/register.log" >&2; fail "$name: register"; }
  for where in inside outside; do
    start_server "$where"
    wait_for 'as_user "$ctl" status >"$work/status" 2>&1' "$name, server $where: orvanectl status got no answer"
    grep -q '^proximity=' "$work/status" || fail "$name, server $where: status said $(cat "$work/status")"
    local expect=$folder
    [ "$where" = inside ] && expect=$seen
    grep -qxF "orvane-devhost: Loading external driver OrvaneProximity from $expect" "$log" ||
      { cat "$log" >&2; fail "$name, server $where: did not load $expect"; }
    # The other form, where there is one, is skipped as SteamVR skips a folder it cannot see.
    local other=$seen
    [ "$where" = inside ] && other=$folder
    if [ "$folder" != "$seen" ]; then
      grep -qxF "orvane-devhost: Skipping external driver $other because it is not a directory" "$log" ||
        { cat "$log" >&2; fail "$name, server $where: $other was not skipped"; }
    fi
    [ -n "${ORVANE_CONTAINER_SHOW:-}" ] && sed "s/^/$name $where: /" "$log" | grep -v 'Halolight strip' | head -n 40
    as_user timeout "$wait_s" "$ctl" watch --lines 2>&1 | head -n 1 >"$work/watch" || true
    grep -q 'proximity=' "$work/watch" || fail "$name, server $where: watch --lines showed: $(cat "$work/watch")"
    wait_for 'grep -q "^Halolight: daemon pipe client connected" "$log"' \
      "$name, server $where: the companion daemon did not connect"
    as_user "$ctl" doctor >"$work/doctor" 2>&1 || true
    [ -n "${ORVANE_CONTAINER_SHOW:-}" ] && sed "s/^/$name $where doctor: /" "$work/doctor"
    grep -q '^ok    driver: running' "$work/doctor" || { cat "$work/doctor" >&2; fail "$name, server $where: doctor did not reach the driver"; }
    grep -q "^ok    SteamVR's container: " "$work/doctor" || { cat "$work/doctor" >&2; fail "$name: doctor on the container"; }
    if [ "$where" = inside ]; then
      grep -q '^ok    SteamVR server: .* runs inside SteamVR'"'"'s container' "$work/doctor" ||
        { cat "$work/doctor" >&2; fail "$name: doctor did not see the server inside the container"; }
      # The daemon's configuration resolves where the daemon runs.
      container test -r "$seen/bin/linux64/orvane_halolight_ctl.conf" ||
        fail "$name: the daemon's configuration cannot be read inside the container"
    else
      grep -q '^ok    SteamVR server: .* runs outside' "$work/doctor" ||
        { cat "$work/doctor" >&2; fail "$name: doctor did not see the server outside the container"; }
    fi
    stop_server
    echo "$name: loads and answers with the server $where"
  done
  as_user "$ctl" unregister >"$work/register.log" 2>&1 || { cat "$work/register.log" >&2; fail "$name: unregister"; }
}

# The archive, unpacked in the home: one path on both sides.
as_user tar -xzf "$work/pkg/OrvaneProximity-$version-linux64.tar.gz" -C "$home/.local/share"
top=$home/.local/share/OrvaneProximity-$version-linux64
check_route archive "$top/bin/orvanectl" "$top/OrvaneProximity" "$top/OrvaneProximity"

# The package, installed on the machine (its /usr, /etc and dpkg database are this test's overlays).
dpkg --log=/dev/null --no-triggers -i "$work/pkg/orvane-proximity_${version}_amd64.deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
lib=/usr/lib/orvane-proximity/OrvaneProximity
check_route package /usr/bin/orvanectl "$lib" "/run/host$lib"

# The package's folder registered alone, as by hand: the server inside skips it and loads nothing,
# and doctor says why, with the fix.
as_user sh -c "printf '%s\n' '{\"external_drivers\":[\"$lib\"],\"version\":1}' >'$registry'"
as_user /usr/bin/orvanectl doctor >"$work/doctor" 2>&1 && fail "doctor passed a folder the container cannot see"
grep -q "^FAIL  SteamVR's container: $lib is not there inside it" "$work/doctor" ||
  { cat "$work/doctor" >&2; fail "doctor did not fail the folder the container cannot see"; }
grep -q -- "-- run: orvanectl register" "$work/doctor" || { cat "$work/doctor" >&2; fail "doctor gave no fix"; }
container "$vrserver" --registered --frames 1 >"$log" 2>&1 && fail "the server inside loaded a driver it cannot see"
grep -qxF "orvane-devhost: Skipping external driver $lib because it is not a directory" "$log" ||
  { cat "$log" >&2; fail "the server inside did not skip $lib"; }
echo "package: a folder registered without its /run/host form fails doctor"
echo "1 passed, 0 failed"
