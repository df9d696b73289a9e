#!/usr/bin/env bash
# ThreadSanitizer suite: builds everything with -fsanitize=thread and runs the tests of the two
# thread pools and of the exported Process call.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOCTURNIX_SANITIZE=thread \
  -DNOCTURNIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build"
cd "$build"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# Some kernels randomise mmap more than this runtime accepts; run without address randomisation then.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
echo "--- ThreadSanitizer: thread pools"
"${run[@]}" ctest --output-on-failure -j "$(nproc)" -L '^threading$'
echo "--- ThreadSanitizer: exported functions and the Process call"
"${run[@]}" ctest --output-on-failure -j "$(nproc)" -L '^(api|function)$' --no-tests=ignore
echo "--- ThreadSanitizer: optical-flow matrices shared across threads, red-black split on a task pool"
"${run[@]}" ctest --output-on-failure -j "$(nproc)" -L '^(zorpMat|dis)$' --no-tests=ignore
