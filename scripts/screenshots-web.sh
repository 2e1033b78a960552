#!/usr/bin/env bash
# Usage: scripts/screenshots-web.sh
# Runs the browser tests once more and keeps their screenshots of the start page and of a
# refused value in docs/, where the README shows them. As root (tevo gets a private /kelda).
for a in "$@"; do case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac; done
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
"$top/scripts/build.sh" --target tevo front_end
(cd tests/web && npm install --no-audit --no-fund --silent)
[ -d /kelda ] || mkdir -p /kelda
node tests/web/run.mjs --tevo "$top/build/tevo" --screenshots "$top/docs"
ls -l "$top"/docs/web-*.png
