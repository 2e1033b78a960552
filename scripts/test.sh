#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# Tests that run tevo give it a private /kelda; the empty folder is only the mount point.
[ -d /kelda ] || mkdir -p /kelda
for tools in tests/oracle tests/web; do
  if [ -f "$tools/package.json" ]; then
    (cd "$tools" && npm install --no-audit --no-fund --silent >/dev/null 2>&1) || echo "test: npm install in $tools failed; its tests will skip"
  fi
done
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600
