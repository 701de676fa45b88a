#!/usr/bin/env bash
# Builds KelvaneTempClear.exe and runs it under Wine in this terminal, in the user's Wine prefix
# (WINEPREFIX, default ~/.wine), where a Kelvane installed under Wine keeps its caches. The
# program runs in an empty temporary folder of its own (see tools/wine-run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z ${WINEPREFIX:-} && -z ${HOME:-} ]]; then
  echo "run.sh needs the Wine prefix: set WINEPREFIX, or HOME for the default ~/.wine." >&2
  exit 2
fi
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine} WINEDEBUG=${WINEDEBUG:--all}

# Whether this run is the one to make the prefix: decided before anything has run, so that no
# step of ours can have made it yet. Only a prefix made here is ever removed.
made_here=false
[[ -e $WINEPREFIX || -L $WINEPREFIX ]] || made_here=true
wine=

# Ctrl+C (or TERM, or a hang-up) stops the run at once, whatever it is doing. One trap for the
# whole script, set before it starts anything, so that no step can start ahead of it. It keeps no
# note of which step is running: it reads what is there. Wine found, and wineboot still running
# (the one job this script starts) or the prefix without its .update-timestamp (which Wine writes
# before wineboot has ended), is a set-up under way: Wine's processes take the signal as handled
# and go on, so they are ended; and a prefix made here goes, whether wineboot had begun to make it
# or not, so that the next run makes it whole.
# What it says goes to the standard error the script started with (kept as descriptor 3): a step
# whose output goes to a log (the build) is running when the signal comes, and its redirection
# holds for the trap too. Wine's processes do not get descriptor 3: its server outlives the script
# by seconds, and would hold the standard error open.
exec 3>&2
# shellcheck disable=SC2317 # runs from the trap
stop() {
  trap '' INT TERM HUP
  if [[ -n $wine ]] && [[ -n $(jobs -p) || ! -f $WINEPREFIX/.update-timestamp ]]; then
    local job
    for job in $(jobs -p); do
      kill -s KILL "$job" 2>/dev/null || true
      wait "$job" 2>/dev/null || true
    done
    # wineserver -k ends the prefix's server and every process of it. A process that wineboot
    # started a moment before can come up after that and start a server of its own: end it again,
    # until no server has answered twice in a row.
    local quiet=0 tries=0
    while ((quiet < 2 && tries < 50)); do
      if "$(dirname "$wine")/wineserver" -k 2>/dev/null; then quiet=0; else quiet=$((quiet + 1)); fi
      tries=$((tries + 1))
      sleep 0.1
    done
    if $made_here && [[ -d $WINEPREFIX && ! -L $WINEPREFIX ]]; then
      rm -rf -- "$WINEPREFIX"
    fi
    echo "Setting up Wine was stopped; nothing was run." >&3
  else
    echo "Stopped; nothing was run." >&3
  fi
  exit 130
}
trap stop INT TERM HUP

# The logs of the build and of Wine's set-up go once the run ends, however it ends: a failure
# shows them first.
logs=()
trap 'rm -f -- "${logs[@]}"' EXIT
# Sets log to a new log file.
new_log() {
  log=$(mktemp "${TMPDIR:-/tmp}/ktc-$1.XXXXXX")
  logs+=("$log")
}

bash tools/install-deps.sh build
# Quiet unless it fails: the first thing on screen is the utility (or the line below).
[[ -f build/windows/KelvaneTempClear.exe ]] ||
  echo "Building KelvaneTempClear.exe; the first build takes a minute or two."
new_log build
if ! { cmake --preset windows && cmake --build --preset windows --target KelvaneTempClear; } \
  >"$log" 2>&1; then
  cat "$log" >&2
  echo "Building KelvaneTempClear.exe failed; what the build said is above." >&2
  exit 1
fi

# A new prefix: Wine would make it when the program starts, with lines of its own above the
# banner (one reads like an error, and is harmless on a 64-bit-only Wine) and seconds of nothing.
# Make it here instead, with one line of ours, and show Wine's words only when it fails.
# Wine writes .update-timestamp once a prefix is made; the registry files come later, when its
# wineserver ends.
if [[ ! -f $WINEPREFIX/.update-timestamp ]]; then
  wine=$(bash tools/wine.sh)
  echo "Setting up Wine in $WINEPREFIX; this happens only on the first run and takes a few seconds."
  new_log wine-setup
  # In the background, so that the trap runs as soon as the signal comes.
  "$wine" wineboot --init >"$log" 2>&1 3>&- &
  status=0
  wait $! || status=$?
  if ((status != 0)) || [[ ! -f $WINEPREFIX/.update-timestamp ]]; then
    cat "$log" >&2
    echo "Setting up Wine failed; what Wine said is above." >&2
    exit 1
  fi
fi
rm -f -- "${logs[@]}"
exec bash tools/wine-run.sh build/windows/KelvaneTempClear.exe 3>&-
