#!/usr/bin/env bash
# Usage: scripts/test-windows.sh
# The Windows stage: cross-builds plantlib, plantctl, the web-only tevo.exe and their tests with
# Debian's mingw-w64 into build-windows/, runs the tests under Wine, then starts tevo.exe --morva
# on a copy of the demo morva plant and asks it for /get_fill_data. Says what it skipped.
for a in "$@"; do case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac; done
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out=$top/build-windows
export WINEPREFIX=$out/wine
export WINEDEBUG=-all
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
started=$(date +%s)

# -O1 and no debug information: the stage checks behaviour, and the mingw link of -g objects
# costs more than the tests themselves.
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DTEVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$(nproc)"
built=$(date +%s)

# The prefix once; its later starts are quick. No display: nothing here opens a window.
scripts/wine-run.sh cmd /c exit 0 >/dev/null 2>&1 || true

echo "windows: built in $((built - started)) s; left out under Wine:"
sed 's/^/  /' "$out/tests/skipped.txt"
echo "  app, gui and web-page tests: the desktop windows need Qt for Windows; the routes run in tevo.exe below"

status=0
# The tests run from the prefix's drive C: (scripts/wine-test.sh): their /kelda is C:\kelda there.
rm -rf "$WINEPREFIX/drive_c/kelda"
(cd "$out" && ctest --output-on-failure --no-tests=error -j 2) || status=1
skipped=$(awk '/^\[ RUN      \]/ { name = $4 } /: Skipped$/ { getline reason; print "  " name ": " reason }' \
  "$out/Testing/Temporary/LastTest.log" 2>/dev/null || true)
if [ -n "$skipped" ]; then
  echo "windows: tests that skipped themselves under Wine:"
  echo "$skipped"
fi

# tevo.exe serves the demo morva plant. The copy lies on the prefix's drive C:, so "/kelda"
# (the root of the current drive) is C:\kelda inside the prefix, never the host's /kelda.
demo=$WINEPREFIX/drive_c/tevo-demo
rm -rf "$demo"
mkdir -p "$demo"
cp -a examples/morva/. "$demo/"
rm -rf "$WINEPREFIX/drive_c/kelda"
serve_demo() {
  set -euo pipefail
  cd "$demo/work"
  "$top/scripts/wine-run.sh" "$out/tevo.exe" --morva >"$demo/tevo.out" 2>&1 &
  pid=$!
  fill=""
  for _ in $(seq 1 120); do
    fill=$(curl -sf --max-time 5 http://127.0.0.1:7780/get_fill_data || true)
    [ -n "$fill" ] && break
    sleep 0.5
  done
  touch quit
  rc=0
  wait "$pid" || rc=$?
  echo "$fill" >"$demo/fill.json"
  [ "$rc" -eq 0 ] || { echo "windows: tevo.exe --morva ended with status $rc" >&2; return 1; }
}
# Port 7780 is fixed: in a network namespace of its own when the machine allows one, with a
# wineserver of its own there (Wine's sockets belong to the wineserver).
"$wineserver" -k >/dev/null 2>&1 || true
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  export -f serve_demo
  export demo top out wineserver
  unshare -n bash -c 'ip link set lo up && serve_demo; rc=$?; "$wineserver" -k >/dev/null 2>&1; exit $rc' || status=1
else
  serve_demo || status=1
fi
if python3 - "$demo/fill.json" <<'EOF'; then
import json, sys
fill = json.load(open(sys.argv[1]))
# One group of fields per node type, each field naming its node: the demo's silos are there.
assert isinstance(fill, list) and fill, "an empty answer"
nodes = {item["k"] for group in fill for item in group["items"]}
for node in ("AggregateSilo1", "CementSilo2", "WaterSilo1", "Mixer1"):
    assert node in nodes, node + " missing from the answer"
EOF
  echo "windows: tevo.exe --morva served /get_fill_data of the demo morva plant and ended on its quit file"
else
  echo "windows: tevo.exe --morva gave no proper /get_fill_data; its output:" >&2
  cat "$demo/tevo.out" "$WINEPREFIX/drive_c/kelda/log/tevo.log" >&2 2>/dev/null || true
  status=1
fi
# The version first; a line follows for each capability the cross-build lacks (MQTT, say).
version=$(scripts/wine-run.sh "$out/tevo.exe" --version | tr -d '\r')
[ "$(printf '%s\n' "$version" | head -n 1)" = "7.2" ] || { echo "windows: tevo.exe --version printed '$version'" >&2; status=1; }
printf '%s\n' "$version" | sed 's/^/windows: tevo.exe --version: /'
scripts/wine-run.sh "$out/plantctl.exe" --version | tr -d '\r' | sed 's/^/windows: plantctl --version: /'

echo "windows: stage took $(($(date +%s) - started)) s"
exit $status
