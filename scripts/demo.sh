#!/usr/bin/env bash
# Usage: scripts/demo.sh [--morva] [--quick] [--shell] [TEVO OPTION...]
# Installs what is missing, builds tevo and plantctl and starts tevo on a bundled demo plant:
# the kelda plant in the desktop editor (--quick: the quick dialog), or with --morva the morva
# plant in the web mode (http://localhost:7780/). The plant is copied to build/demo/<plant>/ on
# the first run and tevo runs in its work/ folder with that copy as its own private /kelda, so
# the log, the change journal and every saved value stay in build/demo/<plant>/ (the host's
# /kelda is never written); remove build/demo/ to start afresh. --shell opens a shell there
# instead of tevo, where the README's plantctl examples run as written. Other options go to
# tevo. As root (the private /kelda is a mount of its own); the desktop modes need a display
# (on a headless machine: xvfb-run -a scripts/demo.sh).
set -euo pipefail
for a in "$@"; do
  case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
done
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" != 0 ]; then
  echo "demo: run it as root (sudo scripts/demo.sh): tevo gets a private /kelda of the demo plant's own" >&2
  exit 1
fi

plant=kelda shell=0 args=()
for a in "$@"; do
  case "$a" in
    --morva) plant=morva; args+=("$a") ;;
    --shell) shell=1 ;;
    *) args+=("$a") ;;
  esac
done
if [ $shell = 0 ] && [ $plant = kelda ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display for the desktop windows; on a headless machine run it under Xvfb:" >&2
  echo "  xvfb-run -a scripts/demo.sh $*" >&2
  exit 1
fi

"$top/scripts/setup.sh"
"$top/scripts/build.sh" --target tevo plantctl front_end

demo="$top/build/demo/$plant"
if [ ! -d "$demo" ]; then
  mkdir -p "$top/build/demo"
  cp -a "$top/examples/$plant" "$demo"
fi
mkdir -p "$demo/log"
# The mount point only; nothing is written to the host's /kelda.
[ -d /kelda ] || mkdir /kelda
echo "demo: $plant plant in $demo (its own /kelda); log $demo/log/tevo.log, change journal $demo/log/tevo-changes.jsons" >&2
export PATH="$top/build:$PATH"
# Qt's runtime folder, which a start through sudo lacks (Qt warns of it otherwise).
export XDG_RUNTIME_DIR="$demo/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# The plant's files named as a plant computer's launcher names them, unless a file option is
# given: the searches of an unnamed file are WARNINGs in the log.
files=()
case " ${args[*]-} " in
  *" --structure-hjson"* | *" --parameters-"* | *" --schema-hjson"* | *" --captions"* | *" --config"* | \
  *" --base-ini"* | *" --placement-ini"*) ;;
  *)
    if [ $plant = kelda ]; then
      files=(--base-ini ../set/base.ini --parameters-ini ../set/parameters.ini --config ../tevo/data/tevo.cfg
             --captions ../lingual/data/tevo.ini --placement-ini ../comm/placemnt.ini)
    else
      files=(--structure-hjson ../set/structure.hjson --schema-hjson ../set/schema.hjson --captions-json ./captions.json
             --parameters-hjson ../set/parameters.hjson --placement-ini ../comm/placemnt.ini)
    fi ;;
esac
if [ $shell = 1 ]; then
  echo "demo: a shell in $demo/work with the demo's /kelda; exit ends it" >&2
  exec unshare -m --propagation private sh -c 'mount --bind "$0" /kelda && cd "$0/work" && exec "${SHELL:-sh}"' "$demo"
fi
exec unshare -m --propagation private sh -c 'mount --bind "$0" /kelda && cd "$0/work" && exec tevo "$@"' "$demo" ${files[@]+"${files[@]}"} ${args[@]+"${args[@]}"}
