#!/usr/bin/env bash
# Installs what the Linux build needs, builds the driver, the development host and everything the
# driver starts beside itself, and starts orvane-devhost with the freshly built driver. Arguments go
# to orvane-devhost (try --help); without any, it runs the driver against the simulated headset, worn
# and taken off in turn, and the simulated LED board on a pty, its strip drawn in the terminal (u and
# Enter unplug and replug it).
# ORVANE_BUILD_DIR: the build directory (default build/linux of this checkout).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build/linux}

bash "$here/scripts/setup.sh" linux >&2
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The companion daemon is started by the driver from next to its library: without it the strip
# shows no greeting and no presence.
cmake --build "$build" -j "$(nproc)" --target orvane-devhost orvanectl orvane_halolight_ctl >&2
if [ $# -eq 0 ]; then
  set -- --sim-headset --sim-board serial --board-key
fi
exec "$build/bin/orvane-devhost" "$@"
