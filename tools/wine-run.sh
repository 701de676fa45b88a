#!/usr/bin/env bash
# Runs a Windows program under Wine in this terminal, with a fresh, empty temporary folder as its
# current folder, and removes that folder afterwards. Usage: wine-run.sh PROGRAM [ARGUMENT...]
#
# The empty folder keeps a Wine bug away from the user's files (docs/wine.md). The program never
# outlives the launcher, where it would go on reading keys meant for the shell: every signal that
# would end the launcher is handed on first, and the launcher's death, even by SIGKILL, takes the
# program with it. Ctrl+Z and fg give the program back the terminal mode it had. docs/wine.md
# says which signal does what.
set -euo pipefail

if (($# < 1)); then
  echo "usage: wine-run.sh PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
program=$(realpath -- "$1")
shift
wine=$(bash "$(dirname "$0")/wine.sh")

# An absolute folder: under a relative TMPDIR, mktemp gives a relative path, which the clean-up
# would look for inside the folder itself; and wineserver cannot start with a relative TMPDIR.
temp_root=${TMPDIR:-/tmp}
[[ $temp_root == /* ]] || temp_root=$PWD/$temp_root
export TMPDIR=$temp_root
scratch=$(mktemp -d "$temp_root/ktc-run.XXXXXX")
pid=
terminal_mode=
prefix=${WINEPREFIX:-$HOME/.wine}
original_mode=$(stty -g 2>/dev/null) || original_mode=

# Every signal whose default action ends bash (the real-time ones aside). INT, HUP and TERM reach
# the program as they are, as Wine ends a program on them; the others as TERM, because Wine takes
# some for its own use (USR1 suspends a thread) and ignores others (PIPE).
ending_signals=(HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT XCPU XFSZ
  VTALRM PROF IO PWR SYS)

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

# The consoles of this prefix that are in this process group: Wine's console for a terminal is a
# process of its own (conhost.exe), which reads the terminal.
left_consoles() {
  local group entry comm stat fields
  read -r stat </proc/$$/stat
  read -ra fields <<<"${stat##*) }"
  group=${fields[2]}
  # Builtins only in the loop: a fork a process would take seconds on a busy machine.
  for entry in /proc/[0-9]*; do
    read -r comm 2>/dev/null <"$entry/comm" || continue
    [[ $comm == conhost.exe ]] || continue
    read -r stat 2>/dev/null <"$entry/stat" || continue
    read -ra fields <<<"${stat##*) }"
    [[ ${fields[2]} == "$group" ]] || continue
    # A console whose first thread has ended is a zombie with threads left: its environment is
    # read through one of them.
    if { cat "$entry"/task/*/environ 2>/dev/null || true; } | tr '\0' '\n' |
      grep -qxF "WINEPREFIX=$prefix"; then
      echo "${entry#/proc/}"
    fi
  done
}

# A signal that Wine turns into the end of one thread only (QUIT, Ctrl+\) can leave the console's
# reading thread behind the program, where it takes the next line typed at the shell. Once the
# program has ended, a console that has not left within a second goes, and the terminal gets back
# the mode it had before the program started, which that console would have restored.
end_left_consoles() {
  local tries consoles
  for ((tries = 0; tries < 10; tries++)); do
    consoles=$(left_consoles)
    [[ -n $consoles ]] || return 0
    sleep 0.1
  done
  # shellcheck disable=SC2086 # one process id a word
  kill -s KILL $consoles 2>/dev/null || true
  if [[ -n $original_mode ]] && in_foreground; then
    stty "$original_mode" 2>/dev/null || true
  fi
}

# Hands the signal on, waits up to 5 s for the program to end and kills it if it has not, cleans
# up, and ends the launcher by the same signal.
forward() {
  local signal=$1 tries
  trap '' "${ending_signals[@]}"
  if [[ -n $pid ]]; then
    case $signal in
    INT | HUP | TERM) kill -s "$signal" "$pid" 2>/dev/null || true ;;
    *) kill -s TERM "$pid" 2>/dev/null || true ;;
    esac
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -s KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    end_left_consoles
  fi
  remove_scratch
  trap - EXIT "$signal"
  kill -s "$signal" $$
}

in_foreground() {
  local stat fields
  read -r stat </proc/$$/stat
  read -ra fields <<<"${stat##*) }"
  [[ ${fields[2]} == "${fields[5]}" ]] # the process group is the terminal's foreground group
}

# Ctrl+Z stops the whole group: the launcher stops itself too, so that the shell takes the
# terminal back, and keeps the mode Wine had set (raw) to put it back after fg, which Wine does
# not do.
suspend() {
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
trap suspend TSTP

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
end_left_consoles
exit "$status"
