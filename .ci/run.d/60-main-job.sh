#!/usr/bin/env bash
# The README's main job: builds, runs the example caller on the synthetic shot through the sky
# stage and checks what it wrote: the output frame (640 x 480 16-bit samples), which differs from
# the input, and the four PNG pictures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/out"
pngs=(nocturnix_output.png nocturnix_input.png nocturnix_sky_mask.png nocturnix_before_after.png)
mkdir -p "$out"
rm -f "$out/nocturnix_output.raw" "${pngs[@]/#/$out/}"
bash "$root/scripts/run.sh" | tee "$out/main_job.log"
test "$(stat -c %s "$out/nocturnix_output.raw")" -eq $((640 * 480 * 2))
for png in "${pngs[@]}"; do
  head -c 8 "$out/$png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a'
done
# The real road ran: its steps' timing lines are there and the sky changed.
grep -q 'applyRawSkyDenoise' "$out/main_job.log"
grep -q 'doAlphaBlendingOp2' "$out/main_job.log"
"$root/build/examples/nocturnix_example" --tuning "$root/data/tuning/nocturnix_tuning.json" --out "$out/main_job_check" \
  --dump "$out/main_job_check/dump" >/dev/null
test -s "$out/main_job_check/dump/_skyOptInput.raw"
test -s "$out/main_job_check/nocturnix_sky_mask.png"
if cmp -s "$out/main_job_check/dump/_skyOptInput.raw" "$out/nocturnix_output.raw"; then
  echo "the main job's output equals its input: the sky stage did not run" >&2
  exit 1
fi
cmp "$out/main_job_check/nocturnix_output.raw" "$out/nocturnix_output.raw"
rm -rf "$out/main_job_check"
echo "main job wrote out/nocturnix_output.raw and ${pngs[*]/#/out/}"
