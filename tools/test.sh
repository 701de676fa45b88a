#!/usr/bin/env bash
# Runs every test: static analysis; the unit tests on the host, plain and under AddressSanitizer
# and UndefinedBehaviorSanitizer; the fuzz targets for a bounded time; then the end-to-end tests
# of the cross-built executable under Wine in a real terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

for preset in native windows asan fuzz; do
  cmake --preset "$preset" >/dev/null
done

bash tools/analyze.sh

for preset in native asan fuzz windows; do
  echo "== $preset: build and test"
  cmake --build --preset "$preset" -j "$jobs"
  # The fuzz targets each run for a fixed time, so all three run side by side, whatever the cores.
  # The Wine cases start wineservers, consoles and X servers of their own: at most four at once,
  # as more made a console window open later than its case waits for.
  # A Wine case that fails runs once more (both runs show in the log): a new console window under
  # Xvfb has, rarely, not opened within a minute on a loaded machine.
  retry=()
  case $preset in
  fuzz) test_jobs=3 ;;
  windows)
    test_jobs=$((jobs < 4 ? jobs : 4))
    retry=(--repeat until-pass:2)
    ;;
  *) test_jobs=$jobs ;;
  esac
  ctest --preset "$preset" -j "$test_jobs" "${retry[@]}"
done
