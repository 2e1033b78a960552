#!/usr/bin/env bash
# Runs one of the Windows test programs under Wine from a folder on the prefix's drive C:, so
# that "/kelda" in the tests (the root of the current drive) is C:\kelda inside the prefix and
# never the host's /kelda, which Wine's drive Z: would give from any host folder. The programs
# share that C:\kelda; scripts/test-windows.sh empties it before they run.
#   scripts/wine-test.sh PROGRAM.exe [ARGS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$top/build-windows/wine}
drive_c=$WINEPREFIX/drive_c
# The prefix, made on its first use.
[ -d "$drive_c" ] || "$top/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
[ -d "$drive_c" ] || { echo "wine-test: no drive C: in $WINEPREFIX" >&2; exit 1; }
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
work=$drive_c/tevo-tests/$(basename "$program" .exe)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
exec "$top/scripts/wine-run.sh" "$program" "$@"
