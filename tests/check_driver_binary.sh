#!/usr/bin/env bash
# Checks the shipped driver library: HmdDriverFactory is its only export, and on Windows
# it imports nothing but system DLLs.
set -euo pipefail
platform=$1 tool=$2 lib=$3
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
fi
echo "1 passed, 0 failed"
