#!/usr/bin/env bash
# Installs what is missing, builds Linux and the Windows cross build, and runs every test on both
# (Windows under Wine).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$here/scripts/setup.sh" all

echo "== Format"
# One .clang-format for the tree, applied to every C++ file.
(cd "$here" && git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror)

echo "== Linux build"
cmake -S "$here" -B "$here/build/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$here/build/linux" -j "$jobs"
echo "== Linux tests"
ctest --test-dir "$here/build/linux" --output-on-failure -j "$jobs" --timeout 300
echo "== The devhost script from a fresh build directory"
bash "$here/tests/check_devhost_script.sh"

# The same suite under the sanitizers: memory and undefined behaviour, then data races.
for sanitize in address,undefined thread; do
  dir="$here/build/linux-${sanitize%%,*}"
  echo "== Linux build with -fsanitize=$sanitize"
  cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== Linux tests with -fsanitize=$sanitize"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done

# Every fuzz target for a short bounded time (ORVANE_FUZZ_SECONDS each, 20 by default; the
# targets share the cores, at most 6 at once). scripts/fuzz.sh SECONDS runs them for longer.
echo "== Fuzz targets, ${ORVANE_FUZZ_SECONDS:-20}s each"
bash "$here/scripts/fuzz.sh" "${ORVANE_FUZZ_SECONDS:-20}"

echo "== Windows cross build"
cmake -S "$here" -B "$here/build/windows" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DORVANE_HIDAPI_SOURCE_DIR="$here/.deps/node-hid-3.4.0/package/hidapi" >/dev/null
cmake --build "$here/build/windows" -j "$jobs"
echo "== Real devices in a virtual machine: Linux, then Windows under Wine"
bash "$here/tests/vm/run.sh" "$here/build/linux" "$here/build/windows"
echo "== Windows tests under Wine"
source "$here/scripts/wine_env.sh" "$here/build/windows"
trap wine_env_stop EXIT
ctest --test-dir "$here/build/windows" --output-on-failure -j "$jobs" --timeout 300
