#!/usr/bin/env bash
# The whole suite built with clang. Besides catching code only one compiler accepts, it runs the
# vector twins on Highway's emulated 128-bit target, which clang compiles in place of the
# one-lane fallback.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/build_and_test.sh" build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNOCTURNIX_BUILD_EXAMPLES=OFF
