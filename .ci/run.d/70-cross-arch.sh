#!/usr/bin/env bash
# Runs the end-to-end shot evaluation and the optical-flow evaluation on x86-64 and on AArch64 under
# qemu and checks that every shot's output hash and every flow preset's hash are the same on both.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# Same configuration as the benchmark step, so its build is reused when it ran first.
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOCTURNIX_BUILD_BENCH=ON \
  -DNOCTURNIX_BUILD_TESTS=OFF -DNOCTURNIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$root/build-bench" --target sky_shot_eval dis_flow_eval
cmake -S "$root" -B "$root/build-aarch64-eval" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DNOCTURNIX_BUILD_EVAL=ON \
  -DNOCTURNIX_BUILD_TESTS=OFF -DNOCTURNIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$root/build-aarch64-eval" --target sky_shot_eval dis_flow_eval

# "shot ISO rot" and the hash of each table row.
hashes() { awk -F'|' '/ ms \| [0-9a-f]+/ { split($NF, h, " "); print $1, h[1] }'; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$root/build-bench/bench/sky_shot_eval" | tee "$out/x86.txt"
# The emulator line of cmake/aarch64-linux-gnu.cmake.
qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
  "$root/build-aarch64-eval/bench/sky_shot_eval" >"$out/aarch64.txt"
hashes <"$out/x86.txt" >"$out/x86.hash"
hashes <"$out/aarch64.txt" >"$out/aarch64.hash"
rows=$(wc -l <"$out/x86.hash")
if [ "$rows" -eq 0 ] || ! diff "$out/x86.hash" "$out/aarch64.hash"; then
  echo "x86-64 and AArch64 outputs differ (or no rows were printed)"
  exit 1
fi
echo "x86-64 and AArch64 give the same output bytes for all $rows shots"

# The flow: the input pairs' hash and each preset's flow hash.
"$root/build-bench/bench/dis_flow_eval" --hashes | tee "$out/x86-flow.txt"
qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
  "$root/build-aarch64-eval/bench/dis_flow_eval" --hashes >"$out/aarch64-flow.txt"
flowRows=$(grep -c ' hash ' "$out/x86-flow.txt" || true)
if [ "$flowRows" -ne 5 ] || ! diff "$out/x86-flow.txt" "$out/aarch64-flow.txt"; then
  echo "x86-64 and AArch64 flows differ (or the hashes were not printed)"
  exit 1
fi
echo "x86-64 and AArch64 give the same flow bytes for all 4 presets"
