#!/usr/bin/env bash
# Fuzzes the tuning loader for about a minute, seeded with the sample tuning files and
# fuzz/seeds (the sample with every table at its capacity and longer arrays).
# Fails on any crash, leak or sanitizer report.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-fuzz"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/data/tuning/*.json "$root"/fuzz/seeds/* "$corpus"/
# close_fd_mask=1: the loader's check lines echo to standard output; reports go to stderr.
"$build/tuning_fuzz" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=1 -print_final_stats=1 -dict="$root/fuzz/tuning.dict" \
  -artifact_prefix="$build/" "$corpus"
