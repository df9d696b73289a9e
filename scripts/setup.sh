#!/usr/bin/env bash
# Installs what the build needs from Debian packages, only what is missing.
#   scripts/setup.sh            host build and tests
#   scripts/setup.sh --all      also every extra list in scripts/packages (cross build, tools)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=("$here/packages/base.txt")
if [ "${1:-}" = "--all" ]; then
  for f in "$here"/packages/*.txt; do
    [ "$f" = "$here/packages/base.txt" ] || lists+=("$f")
  done
fi

wanted=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
