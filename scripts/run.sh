#!/usr/bin/env bash
# Installs what is missing, builds the library (build/libNocturnixV2.so) and the example caller,
# and runs one synthetic night shot (640 x 480, 12-bit RGGB Bayer raw, ISO 3200) through the whole
# sky stage with the sample tuning file. Writes into out/: nocturnix_output.raw (the output frame),
# nocturnix_output.png and nocturnix_input.png (previews), nocturnix_sky_mask.png (the shot's sky)
# and nocturnix_before_after.png (both previews side by side over a full-size crop of the sky).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bash "$here/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOCTURNIX_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$root/build"
ls -l "$root/build/libNocturnixV2.so"

mkdir -p "$root/out"
"$root/build/examples/nocturnix_example" --tuning "$root/data/tuning/nocturnix_tuning.json" --out "$root/out"
ls -l "$root"/out/nocturnix_output.raw "$root"/out/nocturnix_*.png
