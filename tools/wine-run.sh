#!/usr/bin/env bash
# Runs a Windows program under Wine in this terminal, with a fresh, empty temporary folder as its
# current folder, and removes that folder afterwards. Usage: wine-run.sh PROGRAM [ARGUMENT...]
#
# Why: Wine's permanent-delete path has a bug. When a folder cannot be sent to the trash (the
# trash on another filesystem than the prefix) and holds a path of 260 characters or more, a Yes
# in the shell's "Do you want to delete it instead?" window makes Wine delete the files and
# folders of the process's current folder, for good. Run from a project or home folder, that
# would be the user's own files.
#
# INT, TERM and HUP are handed on to the program, which the launcher then waits for (killing it
# when it does not end), before it removes the folder: the program never outlives the launcher,
# where it would go on reading keys meant for the shell.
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

remove_scratch() {
  # A closing terminal hangs up the whole process group: no signal may end the clean-up half-way,
  # and rm inherits the ignored signals too.
  trap '' INT TERM HUP
  cd /
  # Only the folder that mktemp made here, and never through a link.
  if [[ $scratch == "$temp_root"/ktc-run.?????? && -d $scratch && ! -L $scratch ]]; then
    rm -rf -- "$scratch"
  fi
}

# Hands the signal on, waits up to 5 s for the program to end and kills it if it has not, cleans
# up, and ends the launcher by the same signal.
forward() {
  local signal=$1 tries
  if [[ -n $pid ]]; then
    kill -s "$signal" "$pid" 2>/dev/null || true
    for ((tries = 0; tries < 50; tries++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -s KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  remove_scratch
  trap - EXIT "$signal"
  kill -s "$signal" $$
}

trap remove_scratch EXIT
trap 'forward INT' INT
trap 'forward TERM' TERM
trap 'forward HUP' HUP

cd "$scratch"
# In the background, so that a trap runs as soon as its signal comes (bash runs traps only between
# commands, and wait is the one command that a signal interrupts). The explicit <&0 keeps the
# terminal as the program's input, where a background command would get /dev/null.
"$wine" "$program" "$@" <&0 &
pid=$!
status=0
wait "$pid" || status=$?
exit "$status"
