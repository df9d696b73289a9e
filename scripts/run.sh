#!/usr/bin/env bash
# Installs what is missing and builds the library (build/libNocturnixV2.so).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bash "$here/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build"
ls -l "$root/build/libNocturnixV2.so"
