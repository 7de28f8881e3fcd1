#!/usr/bin/env bash
# Installs what the Linux build needs, builds the driver and the development host, and starts
# orvane-devhost with the freshly built driver. Arguments go to orvane-devhost (try --help).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

bash "$here/scripts/setup.sh" linux >&2
cmake -S "$here" -B "$here/build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build/linux" -j "$(nproc)" --target orvane-devhost >&2
exec "$here/build/linux/bin/orvane-devhost" "$@"
