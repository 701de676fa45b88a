#!/usr/bin/env bash
# Runs every test: the unit tests on the host, then the end-to-end tests of the cross-built
# executable under Wine in a real terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native

cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows
