#!/usr/bin/env bash
# Runs a Windows program under Wine in this terminal, with a fresh, empty temporary folder as its
# current folder, and removes that folder afterwards. Usage: wine-run.sh PROGRAM [ARGUMENT...]
#
# The empty folder keeps a Wine bug away from the user's files (docs/wine.md). The program never
# outlives the launcher, where it would go on reading keys meant for the shell: every signal that
# would end the launcher is handed on first, and the launcher's death, even by SIGKILL, takes the
# program with it. Ctrl+Z and fg give the program back the terminal mode it had. docs/wine.md
# says which signal does what.
# shellcheck disable=SC2317 # the handlers below run from traps
set -euo pipefail

# How long a program handed a signal has to end before it is killed; how long a console it leaves
# has to go by itself (whole seconds, counted on a microsecond clock); how often both are looked
# at.
FALLBACK_SECONDS=5
CONSOLE_GRACE_SECONDS=1
POLL_SECONDS=0.1

if (($# < 1)); then
  echo "usage: wine-run.sh PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
program=$(realpath -- "$1")
shift
here=$(dirname "$0")
wine=$(bash "$here/wine.sh")
# Wine's processes carry the prefix in their environment only when it is set: the console
# clean-up finds them by it.
export WINEPREFIX=${WINEPREFIX:-${HOME:?wine-run.sh needs HOME or WINEPREFIX set}/.wine}

# An absolute folder: under a relative TMPDIR, mktemp gives a relative path, which the clean-up
# would look for inside the folder itself; and wineserver cannot start with a relative TMPDIR.
temp_root=${TMPDIR:-/tmp}
[[ $temp_root == /* ]] || temp_root=$PWD/$temp_root
export TMPDIR=$temp_root
scratch=$(mktemp -d "$temp_root/ktc-run.XXXXXX")
pid=
original_mode=$(stty -g 2>/dev/null) || original_mode=

# shellcheck source=tools/wine-consoles.sh
source "$here/wine-consoles.sh"

# Every signal whose default action ends bash, the real-time ones included. INT, HUP and TERM
# reach the program as they are, as Wine ends a program on them; the others as TERM, because Wine
# takes some for its own use (USR1 suspends a thread) and ignores others (PIPE).
mapfile -t realtime_signals < <(kill -l | tr '\t' '\n' | sed -n 's/^ *[0-9]*) SIG\(RT.*\)$/\1/p')
ending_signals=(HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT XCPU XFSZ
  VTALRM PROF IO PWR SYS "${realtime_signals[@]}")

remove_scratch() {
  # A closing terminal hangs up the whole process group: no signal may end the clean-up half-way,
  # and rm inherits the ignored signals too.
  trap '' "${ending_signals[@]}"
  cd /
  # Only the folder that mktemp made here, and never through a link.
  if [[ $scratch == "$temp_root"/ktc-run.?????? && -d $scratch && ! -L $scratch ]]; then
    rm -rf -- "$scratch"
  fi
}

# Hands the signal on, waits up to FALLBACK_SECONDS for the program to end and kills it if it has
# not, cleans up, and ends the launcher by the same signal.
forward() {
  local signal=$1 now deadline
  now_us deadline
  deadline=$((deadline + FALLBACK_SECONDS * 1000000))
  trap '' "${ending_signals[@]}"
  if [[ -n $pid ]]; then
    case $signal in
    INT | HUP | TERM) kill -s "$signal" "$pid" 2>/dev/null || true ;;
    *) kill -s TERM "$pid" 2>/dev/null || true ;;
    esac
    while kill -0 "$pid" 2>/dev/null && now_us now && ((now < deadline)); do
      sleep "$POLL_SECONDS"
    done
    kill -s KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    end_left_consoles "$WINEPREFIX" "$CONSOLE_GRACE_SECONDS" "$POLL_SECONDS" "$original_mode"
  fi
  remove_scratch
  trap - EXIT "$signal"
  kill -s "$signal" $$
}

# Ctrl+Z stops the whole group: the launcher stops itself too, so that the shell takes the
# terminal back, and keeps the mode Wine had set (raw) to put it back after fg, which Wine does
# not do.
stop_with_the_program() {
  local terminal_mode
  terminal_mode=$(stty -g 2>/dev/null) || terminal_mode=
  kill -s STOP $$
  if [[ -n $terminal_mode ]] && in_foreground; then
    stty "$terminal_mode" 2>/dev/null || true
  fi
}

trap remove_scratch EXIT
for signal in "${ending_signals[@]}"; do
  # shellcheck disable=SC2064 # the signal's name is meant to be fixed here
  trap "forward $signal" "$signal"
done
trap stop_with_the_program TSTP

cd "$scratch"
# In the background, so that a trap runs as soon as its signal comes (bash runs traps only between
# commands, and wait is the one command that a signal interrupts). The explicit <&0 keeps the
# terminal as the program's input, where a background command would get /dev/null. setpriv's
# parent-death signal ends the program when the launcher dies, even by SIGKILL, which no trap sees.
setpriv --pdeathsig KILL -- "$wine" "$program" "$@" <&0 &
pid=$!
# A trap that interrupts wait (TSTP, then CONT) leaves the program running: wait again until it
# has ended, and only then take its exit status.
status=0
while :; do
  status=0
  wait "$pid" || status=$?
  kill -0 "$pid" 2>/dev/null || break
done
end_left_consoles "$WINEPREFIX" "$CONSOLE_GRACE_SECONDS" "$POLL_SECONDS" "$original_mode"
exit "$status"
