#!/bin/sh
# Installs what is missing, builds and runs every test, headless. Extra arguments go to CMake
# (for instance -DKESTRUNE_TSAN=ON with BUILD_DIR=build-tsan).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
build="${BUILD_DIR:-build-tests}"
BUILD_DIR="$build" scripts/build.sh -DKESTRUNE_BUILD_TESTS=ON "$@"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600
