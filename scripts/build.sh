#!/usr/bin/env bash
# Configures and builds tevo, plantctl, the tests and the benchmarks into build/
# (TEVO_BUILD_BENCH=OFF: without the benchmarks, as the test command builds).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DTEVO_BUILD_BENCH=${TEVO_BUILD_BENCH:-ON}" >/dev/null
cmake --build build "$@"
