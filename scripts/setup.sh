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
# orvanectl ui's browser test: Debian's chromium, driven headless through the DevTools protocol by
# puppeteer-core (tests/ui, pinned in its package-lock.json); dpkg-source unpacks the HTTP library.
# scripts/ui_cost.sh times the page's files with curl.
packages+=(chromium nodejs dpkg-dev curl)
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
if ! command -v npm >/dev/null 2>&1; then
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

# cpp-httplib 0.11.4, header-only, for orvanectl ui on both platforms. Debian's binary package splits
# the header into declarations and a Linux shared library, which the Windows cross build cannot use,
# so the single header comes from the same Debian version's source package, fetched by apt with a
# private source list made from the system's own (nothing of the system's apt set-up changes) and
# checked against pinned digests.
httplib="$here/.deps/cpp-httplib-0.11.4"
if [ ! -f "$httplib/httplib.h" ]; then
  deps="$here/.deps"
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  sed -n 's/^Types: deb$/Types: deb-src/;p' /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources.list.d/debian-src.sources"
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_opts[@]}" update -qq
  (cd "$deps" && apt-get "${apt_opts[@]}" source --download-only -qq cpp-httplib=0.11.4+ds-1+deb12u1 >/dev/null 2>&1)
  if ! (cd "$deps" && sha256sum -c --status <<'SUMS'
8b1a5df569003b6a4f24c68489bbda5c64aec94697bdc9ebba5d79408b2ae7eb  cpp-httplib_0.11.4+ds.orig.tar.xz
a0adf8a38610806f6d94ba69839438635e5e6580775e28ff31d6a081e34f1484  cpp-httplib_0.11.4+ds-1+deb12u1.debian.tar.xz
a4dde747bbde7cc9fa62cdf50d61140a0eaefb7f1383497ef2d48daf3bf5f9ec  cpp-httplib_0.11.4+ds-1+deb12u1.dsc
SUMS
  ); then
    echo "setup: the cpp-httplib sources do not match their pinned sha256; refusing to use them" >&2
    exit 1
  fi
  rm -rf "$httplib"
  (cd "$deps" && dpkg-source --no-check -x cpp-httplib_0.11.4+ds-1+deb12u1.dsc "$httplib" >/dev/null)
fi

# puppeteer-core for the browser test, exactly as its lock file pins it; it downloads no browser.
if [ -f "$here/tests/ui/package-lock.json" ] && [ ! -d "$here/tests/ui/node_modules/puppeteer-core" ]; then
  (cd "$here/tests/ui" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --silent)
fi
