#!/usr/bin/env bash
# Installs what is missing, builds the library and its tests in build/, runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/setup.sh"
bash "$here/build_and_test.sh" build "$@"
