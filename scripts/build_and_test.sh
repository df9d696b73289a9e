#!/usr/bin/env bash
# Configures, builds and runs the whole test suite in one build folder.
#   scripts/build_and_test.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
cmake -S "$root" -B "$root/$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$root/$build"
cd "$root/$build"
ctest --output-on-failure -j "$(nproc)"
