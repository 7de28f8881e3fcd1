#!/usr/bin/env bash
# Installs what the Linux build needs, builds the driver and the development host, and starts
# orvane-devhost with the freshly built driver. Arguments go to orvane-devhost (try --help);
# without any, it runs the driver against the simulated headset, worn and taken off in turn, and the
# simulated LED board on a pty, its strip drawn in the terminal (u and Enter unplug and replug it).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

bash "$here/scripts/setup.sh" linux >&2
cmake -S "$here" -B "$here/build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build/linux" -j "$(nproc)" --target orvane-devhost orvanectl >&2
if [ $# -eq 0 ]; then
  set -- --sim-headset --sim-board serial --board-key
fi
exec "$here/build/linux/bin/orvane-devhost" "$@"
