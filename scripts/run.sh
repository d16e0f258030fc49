#!/bin/sh
# Installs what is missing, builds and starts the program from its own directory (its pictures
# lie beside it). Without a display it starts under a virtual one.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=build scripts/build.sh -DKESTRUNE_BUILD_TESTS=OFF
cd build/src/app
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a ./kestrune
fi
exec ./kestrune
