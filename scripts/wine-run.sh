#!/usr/bin/env bash
# Usage: scripts/wine-run.sh PROGRAM.exe [ARGUMENT...]
# Runs a Windows program under Wine without a display, in the prefix build-windows/wine (made
# on first use). WINEPREFIX from the environment wins.
for a in "$@"; do case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac; done
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$top/build-windows/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono and no Gecko: their installers would ask for a download on the prefix's first start.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
