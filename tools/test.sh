#!/usr/bin/env bash
# Runs every test, once each: the dependencies first (install-deps.sh test); static analysis of the
# C++, the shell scripts and the Python (analyze.sh); the unit tests on the host, plain and under
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets for a bounded time; then, on
# the cross-built executable, the release checks, the end-to-end tests under Wine in a terminal
# and on a virtual desktop, and the unit tests cross-built for Windows and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# A desktop case whose console window never appeared, before any of the program ran, is the one
# thing run a second time (by the case itself): each such run is named at the end, whether the run
# passed or failed. The list starts empty with each run's Wine prefix.
retried=build/windows/tests/wine/work/retried.txt
trap 'bash tools/list-retried.sh "$retried"' EXIT

bash tools/install-deps.sh test
jobs=$(nproc 2>/dev/null || echo 2)

for preset in native windows asan fuzz; do
  flags=()
  # The unit tests for Windows need GoogleTest's source: without it the run fails here, rather
  # than passing without them.
  [[ $preset == windows ]] && flags=(-DKTC_REQUIRE_WINDOWS_UNIT_TESTS=ON)
  cmake --preset "$preset" "${flags[@]}" >/dev/null
done

bash tools/analyze.sh

for preset in native asan fuzz windows; do
  echo "== $preset: build and test"
  cmake --build --preset "$preset" -j "$jobs"
  # The fuzz targets each run for a fixed time, so all four run side by side, whatever the cores.
  # The Wine cases start wineservers, consoles and X servers of their own: at most four at once,
  # as more made a console window open later than its case waits for.
  case $preset in
  fuzz) test_jobs=4 ;;
  windows) test_jobs=$((jobs < 4 ? jobs : 4)) ;;
  *) test_jobs=$jobs ;;
  esac
  ctest --preset "$preset" -j "$test_jobs"
done
