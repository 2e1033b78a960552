#!/usr/bin/env bash
# Installs what is missing, builds tevo and starts it on the bundled demo plant.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" --target tevo plantctl front_end
cd "$top/examples/kelda/work"
exec "$top/build/tevo" --config ../tevo/data/tevo.cfg "$@"
