#!/usr/bin/env bash
# Usage: list-retried.sh FILE. Names each desktop case that ran a second time, its console window
# never having appeared, with the cause: the RETRIED lines the runners wrote to FILE. Prints
# nothing when there were none.
set -euo pipefail
if [[ -s $1 ]]; then
  echo "== retried once, the console window never having appeared:"
  cat -- "$1"
fi
