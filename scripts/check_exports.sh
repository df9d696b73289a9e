#!/usr/bin/env bash
# Compares the names libNocturnixV2.so defines with the one list of allowed names
# (src/function/exported_names.txt); prints the difference and fails when there is one.
#   scripts/check_exports.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib="$root/${1:-build}/libNocturnixV2.so"
list="$root/src/function/exported_names.txt"
allowed=$(grep -v '^#' "$list" | sed '/^[[:space:]]*$/d' | LC_ALL=C sort -u)
defined=$(nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | LC_ALL=C sort -u)
if ! diff -u --label allowed <(echo "$allowed") --label "$(basename "$lib")" <(echo "$defined"); then
  echo "libNocturnixV2.so defines other names than $list allows"
  exit 1
fi
echo "libNocturnixV2.so defines exactly the $(echo "$allowed" | wc -l) allowed names"
