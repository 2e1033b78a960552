#!/usr/bin/env bash
# Usage: scripts/screenshots.sh
# Takes the pictures of the main window, a node dialog (also refusing two values) and the quick
# dialog on the demo plant into docs/, under a virtual X display, with a window manager when one
# is installed (openbox) so that the title bars show. Needs a build (scripts/build.sh) first.
for a in "$@"; do case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac; done
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
mkdir -p docs
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & sleep 1; fi
  QT_QPA_PLATFORM=xcb "$0"/build/gui_tests --screenshots "$0"/examples/kelda "$0"/docs
' "$top"
