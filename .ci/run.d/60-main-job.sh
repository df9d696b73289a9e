#!/usr/bin/env bash
# The README's main job: builds, runs the example caller on the synthetic shot and checks that it
# wrote the output frame (640 x 480 16-bit samples) and its PNG preview.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rm -f "$root/out/nocturnix_output.raw" "$root/out/nocturnix_output.png"
bash "$root/scripts/run.sh"
test "$(stat -c %s "$root/out/nocturnix_output.raw")" -eq $((640 * 480 * 2))
head -c 8 "$root/out/nocturnix_output.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'
echo "main job wrote out/nocturnix_output.raw and out/nocturnix_output.png"
