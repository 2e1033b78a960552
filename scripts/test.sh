#!/usr/bin/env bash
# Usage: scripts/test.sh
# Installs what is missing, builds everything and runs every test.
for a in "$@"; do case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac; done
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/setup.sh
# The test build leaves the benchmarks out: they are measured on their own (bench/).
TEVO_BUILD_BENCH=OFF scripts/build.sh
# Tests that run tevo give it a private /kelda; the empty folder is only the mount point.
[ -d /kelda ] || mkdir -p /kelda
for tools in tests/oracle tests/web; do
  if [ -f "$tools/package.json" ]; then
    (cd "$tools" && { [ -f package-lock.json ] && npm ci --no-audit --no-fund --silent || npm install --no-audit --no-fund --silent; } >/dev/null 2>&1) ||
      echo "test: npm install in $tools failed; the tests that need it will skip"
  fi
done

# Stages and their cost on 2 cores: docs/reliability.md. To keep the whole script short there,
# the sanitizer and fuzz stages cover plantlib, the server, the application core and their
# tests, not the desktop windows; and the stages that mostly wait (every test of
# the normal build, the Windows tests under Wine) run beside the sanitizer builds, whose
# compilers keep the cores busy meanwhile.
stage() { echo "test: $1 ($(date +%T))"; }

# Beside the rest: every test of the normal build, then the Windows stage (its cross-build, its
# tests under Wine). Their output is shown at the end, the Windows stage's first: the summary of
# every test is the run's last line.
side=$(mktemp -d)
side_pid=""
# A stage that fails ends the run once the side has ended too, so nothing is left running.
trap '[ -z "$side_pid" ] || wait "$side_pid" 2>/dev/null; rm -rf "$side"' EXIT
(
  status=0
  stage "every test (beside the sanitizer stages)"
  (cd "$top/build" && ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 600 >"$side/every.log" 2>&1) || status=1
  echo $status >"$side/every.status"
  status=0
  scripts/test-windows.sh >"$side/windows.log" 2>&1 || status=1
  echo $status >"$side/windows.status"
) &
side_pid=$!

# ASan and UBSan (clang): the library, the core, plantctl and their tests, and the fuzz targets,
# which share this build. Every test of the two suites runs, but those that start tevo itself
# (they run in the normal build, beside).
# The sanitizer builds optimise less and keep line tables only: half the build time of -O2 -g.
ASAN_FLAGS="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"  # clang
TSAN_FLAGS="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"                 # gcc
stage "AddressSanitizer and UndefinedBehaviorSanitizer"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$ASAN_FLAGS" \
  -DTEVO_FUZZ=ON -DTEVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan --target plantlib_tests app_tests tools_tests plantctl fuzz_targets
STARTS_TEVO='^(CommandLineBinary|DesktopRun|FleetRun|LogBinary|WebMode|VersionResource)\.|^Discovery\.LogsEveryStep|^Plantctl\.ShowsTheVersionOfThePlantSoftware$|^(web_|gui_tests)'
(cd build-asan && ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --output-on-failure --no-tests=error -j "$(nproc)" --timeout 600 -E "$STARTS_TEVO")

# Every fuzz target about 30 seconds, from its seed corpus and the inputs of earlier findings
# (scripts/fuzz runs them as long as asked).
stage "fuzzing, 30 s a target"
scripts/fuzz --seconds 30 --no-build --no-stress

# The tests that start threads under ThreadSanitizer (a build of the library, the application
# core and those tests only, threaded_tests): the save worker, the quit file, the web routes,
# the HTTP server and the captions read while they are replaced. One server test is left out:
# it lets a connection outlive the server object and then ends its log capture, an order that it
# sees in /proc but ThreadSanitizer cannot (a report about the test, not the server).
stage "ThreadSanitizer"
THREADED_TESTS='(^|/)(QuitFile|SaveWorker|AppSaveFaults|SchemaValues|WebRoutes|WebInterface|HttpServerTest|RecordStreams|AnswerCache|FleetPublish)[A-Za-z]*\.|^Captions\.ReadFromManyThreadsWhileReplaced$'
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$TSAN_FLAGS" -DTEVO_SANITIZE=thread \
  -DTEVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan --target threaded_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure --no-tests=error -j "$(nproc)" -R "$THREADED_TESTS" -E 'StopEndsTheAcceptLoopWhileOpenConnections')

# The Windows stage (the cross-build of plantlib, plantctl and the web-only tevo.exe, their
# tests under Wine and tevo.exe serving the demo morva plant) and every test of the normal
# build, from beside.
wait "$side_pid" || true
side_pid=""
stage "the Windows stage, run beside"
cat "$side/windows.log"
stage "every test, run beside"
cat "$side/every.log"
[ "$(cat "$side/windows.status" 2>/dev/null)" = 0 ] && [ "$(cat "$side/every.status" 2>/dev/null)" = 0 ]
