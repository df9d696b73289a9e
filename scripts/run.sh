#!/usr/bin/env bash
# Installs what is missing, builds the library (build/libNocturnixV2.so) and the example caller,
# and runs one synthetic night shot through the library: out/nocturnix_output.raw (the output
# frame) and out/nocturnix_output.png (its preview). The shot runs in bypass mode, through a
# variant of the sample tuning file with "bypassEn" 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bash "$here/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOCTURNIX_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$root/build"
ls -l "$root/build/libNocturnixV2.so"

mkdir -p "$root/out"
tuning="$root/out/tuning_bypass.json"
sed -E 's/("bypassEn"[[:space:]]*:[[:space:]]*)[0-9]+/\11/' "$root/data/tuning/nocturnix_tuning.json" >"$tuning"
grep -Eq '"bypassEn"[[:space:]]*:[[:space:]]*1' "$tuning"
"$root/build/examples/nocturnix_example" --tuning "$tuning" --out "$root/out"
ls -l "$root/out/nocturnix_output.raw" "$root/out/nocturnix_output.png"
