#!/usr/bin/env bash
# Installs what the Linux build needs, builds the driver and the development host, and starts
# orvane-devhost with the freshly built driver. Arguments go to orvane-devhost (try --help);
# without any, it runs the driver against the simulated headset, worn and taken off in turn.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

bash "$here/scripts/setup.sh" linux >&2
cmake -S "$here" -B "$here/build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build/linux" -j "$(nproc)" --target orvane-devhost >&2
if [ $# -eq 0 ]; then
  set -- --sim-headset
fi
exec "$here/build/linux/bin/orvane-devhost" "$@"
