#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/setup.sh
scripts/build.sh
# Tests that run tevo give it a private /kelda; the empty folder is only the mount point.
[ -d /kelda ] || mkdir -p /kelda
for tools in tests/oracle tests/web; do
  if [ -f "$tools/package.json" ]; then
    (cd "$tools" && { [ -f package-lock.json ] && npm ci --no-audit --no-fund --silent || npm install --no-audit --no-fund --silent; } >/dev/null 2>&1) ||
      echo "test: npm install in $tools failed; the tests that need it will skip"
  fi
done

# The tests that start threads, first under ThreadSanitizer (a build of the library, the
# application core and their tests only).
THREADED_TESTS='^(QuitFile|SaveWorker|SchemaValues|WebRoutes|WebInterface|RecordStreams)[A-Za-z]*\.'
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVO_SANITIZE=thread -DTEVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --target plantlib_tests app_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure --no-tests=error -j "$(nproc)" -R "$THREADED_TESTS")

# The Windows stage: the cross-build of plantlib, plantctl and the web-only tevo.exe, their
# tests under Wine and tevo.exe serving the demo morva plant.
scripts/test-windows.sh

# Every test; its summary is the run's last line.
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
