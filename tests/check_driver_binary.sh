#!/usr/bin/env bash
# Checks the shipped driver library: HmdDriverFactory is its only export, and on Windows
# it imports nothing but system DLLs. On Linux (a build with the static C++ runtime, "static")
# it needs only the C library, libm and the dynamic loader (it talks to hidraw itself), no C++ or
# GCC runtime, and no glibc newer than the one the README states.
set -euo pipefail
platform=$1 tool=$2 lib=$3 runtime=${4:-static} glibc=${5:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$platform" = win32 ]; then
  dump=$("$tool" -p "$lib")
  exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[ \t]*\[/{print $NF} f&&/^$/{f=0}')
  [ "$exports" = "HmdDriverFactory" ] || fail "exports are: $exports"
  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u)
  for dll in $imports; do
    case "$dll" in
      kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|msvcrt.dll|setupapi.dll|cfgmgr32.dll|ole32.dll|shell32.dll|api-ms-win-*) ;;
      *) fail "imports a non-system DLL: $dll (all: $(echo $imports))" ;;
    esac
  done
  echo "exports: $exports; imports: $(echo $imports)"
else
  exports=$("$tool" -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbWwVvRr]$/ {print $3}' | sort -u)
  [ "$exports" = "HmdDriverFactory" ] || fail "exports are: $(echo $exports)"
  echo "exports: $exports"
  if [ "$runtime" = static ]; then
    needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
    expected=$(printf '%s\n' ld-linux-x86-64.so.2 libc.so.6 libm.so.6)
    needed_extra=$(comm -23 <(echo "$needed") <(echo "$expected"))
    [ -z "$needed_extra" ] || fail "needs more than libc, libm and the loader: $(echo $needed_extra)"
    echo "needed: $(echo $needed)"
    versions=$(objdump -T "$lib" | grep -o '(\(GLIBCXX\|CXXABI\|GCC\)_[^)]*)' | sort -u || true)
    [ -z "$versions" ] || fail "asks for the C++ or GCC runtime: $(echo $versions)"
    newest=$(objdump -T "$lib" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
    echo "oldest glibc: $newest"
    if [ -n "$glibc" ] && [ "$(printf '%s\n%s\n' "$newest" "$glibc" | sort -V | tail -n 1)" != "$glibc" ]; then
      fail "needs glibc $newest, newer than $glibc"
    fi
  fi
fi
echo "1 passed, 0 failed"
