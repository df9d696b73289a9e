#!/usr/bin/env bash
# Builds the benchmarks and runs each briefly, so every figure and its libyuv peer is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOCTURNIX_BUILD_BENCH=ON \
  -DNOCTURNIX_BUILD_TESTS=OFF -DNOCTURNIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$root/build-bench"
shopt -s nullglob
for b in "$root"/build-bench/bench/*_bench; do
  echo "--- $(basename "$b")"
  "$b" --benchmark_min_time=0.05
done
# Quality evaluation programs print their tables.
for e in "$root"/build-bench/bench/*_eval; do
  echo "--- $(basename "$e")"
  "$e"
done
