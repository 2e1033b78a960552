#!/usr/bin/env bash
# Usage: scripts/build.sh [CMAKE BUILD OPTION...] (such as --target tevo plantctl)
# Configures and builds tevo, plantctl, the tests and the benchmarks into build/.
for a in "$@"; do case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac; done
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build "$@"
