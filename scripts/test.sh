#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
# Tests that run tevo give it a private /kelda; the empty folder is only the mount point.
[ -d /kelda ] || mkdir -p /kelda
if [ -f tests/oracle/package.json ]; then
  (cd tests/oracle && npm install --no-audit --no-fund --silent >/dev/null 2>&1) || echo "test: npm install of the test tools failed; their tests will skip"
fi
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 600

# The tests that start threads, once more under ThreadSanitizer (a build of the library, the
# application core and their tests only).
THREADED_TESTS='QuitFile|SaveWorker'
cd ..
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVO_SANITIZE=thread -DTEVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --target plantlib_tests app_tests
cd build-tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure --no-tests=error -j "$(nproc)" -R "$THREADED_TESTS"
