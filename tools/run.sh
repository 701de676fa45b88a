#!/usr/bin/env bash
# Builds KelvaneTempClear.exe and runs it under Wine in this terminal, in the user's Wine prefix
# (WINEPREFIX, default ~/.wine), where a Kelvane installed under Wine keeps its caches. The
# program runs in an empty temporary folder of its own (see tools/wine-run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build
# Quiet unless it fails: the first thing on screen is the utility (or the line below).
[[ -f build/windows/KelvaneTempClear.exe ]] ||
  echo "Building KelvaneTempClear.exe; the first build takes a minute or two."
log=$(mktemp "${TMPDIR:-/tmp}/ktc-build.XXXXXX")
if ! { cmake --preset windows && cmake --build --preset windows --target KelvaneTempClear; } \
  >"$log" 2>&1; then
  cat "$log" >&2
  echo "Building KelvaneTempClear.exe failed; what the build said is above." >&2
  rm -f -- "$log"
  exit 1
fi
rm -f -- "$log"
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine} WINEDEBUG=${WINEDEBUG:--all}

# A new prefix: Wine would make it when the program starts, with lines of its own above the
# banner (one reads like an error, and is harmless on a 64-bit-only Wine) and seconds of nothing.
# Make it here instead, with one line of ours, and show Wine's words only when it fails.
# Wine writes .update-timestamp once a prefix is made; the registry files come later, when its
# wineserver ends.
if [[ ! -f $WINEPREFIX/.update-timestamp ]]; then
  echo "Setting up Wine in $WINEPREFIX; this happens only on the first run and takes a few seconds."
  wine=$(bash tools/wine.sh)
  log=$(mktemp "${TMPDIR:-/tmp}/ktc-wine-setup.XXXXXX")
  if ! "$wine" wineboot --init >"$log" 2>&1 || [[ ! -f $WINEPREFIX/.update-timestamp ]]; then
    cat "$log" >&2
    echo "Setting up Wine failed; what Wine said is above (also in $log)." >&2
    exit 1
  fi
  rm -f -- "$log"
fi
exec bash tools/wine-run.sh build/windows/KelvaneTempClear.exe
