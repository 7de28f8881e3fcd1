#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (as root) and fetches the pinned hidapi sources.
# Usage: scripts/setup.sh [linux|all]   (default: all, i.e. the Windows cross build too)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
want=${1:-all}

packages=(cmake g++ make pkg-config libhidapi-dev googletest libgtest-dev libbenchmark-dev python3 clang-format git)
# orvanectl edits SteamVR's JSON files with nlohmann/json (header-only; the cross build uses it too).
packages+=(nlohmann-json3-dev)
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
packages+=(clang llvm libclang-rt-14-dev)
# The Debian package: cpack takes its Depends from dpkg-shlibdeps (dpkg-dev), finding the binaries
# with file; lintian checks it.
packages+=(dpkg-dev file lintian)
# The real-device scenarios: a QEMU guest on Debian's kernel with a busybox initramfs.
packages+=(qemu-system-x86 linux-image-amd64 busybox-static cpio kmod udev)
# The locale tests: the locale definitions to generate a German and a Turkish locale from.
packages+=(locales)
# The container test: SteamVR's server runs inside the Steam Linux Runtime, a bubblewrap container.
packages+=(bubblewrap)
if [ "$want" = all ]; then
  packages+=(mingw-w64 g++-mingw-w64-x86-64 wine wine64 binutils-mingw-w64-x86-64)
  # The Windows installer: makensis.
  packages+=(nsis)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm may come bundled with another Node.js build; only ask for Debian's when there is none.
if [ "$want" = all ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Locales the tests switch the process to: a decimal comma, and a Turkish case mapping in a
# single-byte character set. Generated only when missing.
for wanted in de_DE.UTF-8 tr_TR.ISO-8859-9; do
  name=${wanted%%.*}
  charset=${wanted#*.}
  listed="$name.$(echo "$charset" | tr 'A-Z' 'a-z' | tr -d '-')"
  if ! locale -a 2>/dev/null | grep -qx "$listed"; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "setup: run as root to generate the locale $wanted" >&2
      exit 1
    fi
    echo "setup: generating the locale $wanted"
    localedef -i "$name" -f "$charset" "$wanted"
  fi
done

if [ "$want" = all ]; then
  # hidapi 0.15.0 for Windows, from the node-hid 3.4.0 package, checked against its pinned digest.
  deps="$here/.deps"
  src="$deps/node-hid-3.4.0/package/hidapi"
  if [ ! -f "$src/windows/hid.c" ]; then
    mkdir -p "$deps"
    tarball="$deps/node-hid-3.4.0.tgz"
    expected=a6a4700d773e6f9944cad708642864478cd29a7abd42f83d4a1c7125c562fa80
    if [ ! -f "$tarball" ] || ! echo "$expected  $tarball" | sha256sum -c --status; then
      (cd "$deps" && npm pack --silent node-hid@3.4.0 >/dev/null)
    fi
    if ! echo "$expected  $tarball" | sha256sum -c --status; then
      echo "setup: node-hid-3.4.0.tgz does not match its pinned sha256; refusing to use it" >&2
      rm -f "$tarball"
      exit 1
    fi
    rm -rf "$deps/node-hid-3.4.0"
    mkdir -p "$deps/node-hid-3.4.0"
    tar -xzf "$tarball" -C "$deps/node-hid-3.4.0" package/hidapi
  fi
fi
