#!/usr/bin/env bash
# Usage: scripts/setup.sh
# Installs everything tevo needs to build, run and test on a fresh Debian 12 machine, as root.
# Quick when everything is present already: apt is only asked for what is missing.
for a in "$@"; do case "$a" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac; done
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libboost-dev nlohmann-json3-dev libkainjow-mustache-dev libdocopt-dev
  libspdlog-dev libfmt-dev zlib1g-dev liblzma-dev libmsgpack-cxx-dev libsimdjson-dev
  libhowardhinnant-date-dev tzdata libmosquitto-dev mosquitto mosquitto-clients
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool util-linux fonts-dejavu-core openbox
  chromium chromium-driver
  iproute2
  python3 libinih-dev wrk nginx-light golang-go golang-github-hjson-hjson-go-dev xz-utils
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine64 curl
  clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Node.js runs the reference Hjson implementation and the browser tests; a machine that has it
# from elsewhere than Debian keeps its own.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages ${missing[*]}; run this script as root" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
