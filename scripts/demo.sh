#!/usr/bin/env bash
# Installs what is missing, builds tevo and starts it on a bundled demo plant: the kelda plant in
# the desktop editor (--quick: the quick dialog), or with --morva the morva plant in the web mode
# (http://localhost:7780/). The plant is copied to build/demo/ on the first run, so the
# operator's changes stay there between runs and the examples stay as committed; remove
# build/demo/ to start afresh.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" --target tevo plantctl front_end

plant=kelda
for a in "$@"; do [ "$a" = "--morva" ] && plant=morva; done
demo="$top/build/demo/$plant"
if [ ! -d "$demo" ]; then
  mkdir -p "$top/build/demo"
  cp -a "$top/examples/$plant" "$demo"
fi
cd "$demo/work"
if [ "$plant" = kelda ]; then
  exec "$top/build/tevo" --config ../tevo/data/tevo.cfg "$@"
fi
exec "$top/build/tevo" "$@"
