#!/usr/bin/env bash
# Runs the benchmark (bench/bench.py) by hand: it builds what it measures, prints its figures and
# never fails a build. Arguments go to bench.py (--pairs N, --sizes 10,1000,100000, --repeats N).
set -euo pipefail
cd "$(dirname "$0")/.."
export PYTHONPATH=tests/wine # the Wine test kit, winekit
exec python3 bench/bench.py "$@"
