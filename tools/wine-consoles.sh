#!/usr/bin/env bash
# Sourced by tools/wine-run.sh: finding and ending the Wine consoles that a program leaves behind,
# and the /proc helpers they need. Needs nothing of the script that sources it: what it works on
# comes as arguments.
#
# Wine's console for a terminal is a process of its own (conhost.exe) in the launcher's process
# group, and it reads the terminal. A signal that Wine turns into the end of one thread only
# (QUIT, Ctrl+\) can leave it behind the program, a zombie whose reading thread still runs, where
# it takes the next line typed at the shell.

# Field N (counted from 1, as proc(5) does) of /proc/PID/stat; PID may be "self" (this shell).
proc_field() {
  local stat fields
  [[ $1 == self ]] && set -- "$$" "$2"
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  # The command name, field 2, is in parentheses and may hold blanks: fields count on after it.
  read -ra fields <<<"${stat##*) }"
  echo "${fields[$2 - 3]}"
}

# Whether this shell's process group (field 5) is the terminal's foreground group (field 8).
in_foreground() {
  [[ $(proc_field self 5) == "$(proc_field self 8)" ]]
}

# The clock in microseconds, without a fork: bash's EPOCHREALTIME, whose decimal point follows
# the locale.
now_us() {
  local -n into=$1
  # shellcheck disable=SC2034 # a name reference: this sets the caller's variable
  into=${EPOCHREALTIME/[.,]/}
}

# left_consoles PREFIX: the consoles of that Wine prefix that are in this shell's process group,
# a process id a line. A console of the same prefix in another terminal is another group's.
left_consoles() {
  local prefix=$1 group entry comm
  group=$(proc_field self 5)
  # Builtins only in the loop: a fork a process would take seconds on a busy machine.
  for entry in /proc/[0-9]*; do
    read -r comm 2>/dev/null <"$entry/comm" || continue
    [[ $comm == conhost.exe ]] || continue
    [[ $(proc_field "${entry#/proc/}" 5) == "$group" ]] || continue
    # A console whose first thread has ended is a zombie with threads left: its environment is
    # read through one of them.
    if { cat "$entry"/task/*/environ 2>/dev/null || true; } | tr '\0' '\n' |
      grep -qxF "WINEPREFIX=$prefix"; then
      echo "${entry#/proc/}"
    fi
  done
}

# end_left_consoles PREFIX GRACE_SECONDS POLL_SECONDS [TERMINAL_MODE]: once the program has ended,
# whether by itself or by a signal, a console of PREFIX in this group that has not left within
# GRACE_SECONDS (a whole number) goes, and the terminal gets back TERMINAL_MODE (stty -g from
# before the program started), which that console would have restored.
end_left_consoles() {
  local prefix=$1 grace=$2 poll=$3 mode=${4:-} consoles now deadline
  now_us deadline
  deadline=$((deadline + grace * 1000000))
  while consoles=$(left_consoles "$prefix") && [[ -n $consoles ]]; do
    now_us now
    if ((now >= deadline)); then
      # shellcheck disable=SC2086 # one process id a word
      kill -s KILL $consoles 2>/dev/null || true
      if [[ -n $mode ]] && in_foreground; then
        stty "$mode" 2>/dev/null || true
      fi
      return 0
    fi
    sleep "$poll"
  done
}
