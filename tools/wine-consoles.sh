#!/usr/bin/env bash
# Sourced by tools/wine-run.sh: finding and ending the Wine consoles that a program leaves behind.
#
# Wine's console for a terminal is a process of its own (conhost.exe) in the launcher's process
# group, and it reads the terminal. A signal that Wine turns into the end of one thread only
# (QUIT, Ctrl+\) can leave it behind the program, a zombie whose reading thread still runs, where
# it takes the next line typed at the shell. Needs: WINEPREFIX (exported),
# original_mode (stty -g from before the program started, or empty), CONSOLE_GRACE_SECONDS,
# POLL_SECONDS and proc_field (tools/wine-run.sh).

# The consoles of this prefix that are in this process group, a process id a line.
left_consoles() {
  local group entry comm
  group=$(proc_field self 5) # the process group
  # Builtins only in the loop: a fork a process would take seconds on a busy machine.
  for entry in /proc/[0-9]*; do
    read -r comm 2>/dev/null <"$entry/comm" || continue
    [[ $comm == conhost.exe ]] || continue
    [[ $(proc_field "${entry#/proc/}" 5) == "$group" ]] || continue
    # A console whose first thread has ended is a zombie with threads left: its environment is
    # read through one of them.
    if { cat "$entry"/task/*/environ 2>/dev/null || true; } | tr '\0' '\n' |
      grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "${entry#/proc/}"
    fi
  done
}

# Once the program has ended, whether by itself or by a signal: a console that has not left
# within CONSOLE_GRACE_SECONDS goes, and the terminal gets back the mode it had before the
# program started, which that console would have restored.
end_left_consoles() {
  local consoles deadline=$((SECONDS + CONSOLE_GRACE_SECONDS))
  while consoles=$(left_consoles) && [[ -n $consoles ]]; do
    if ((SECONDS >= deadline)); then
      # shellcheck disable=SC2086 # one process id a word
      kill -s KILL $consoles 2>/dev/null || true
      if [[ -n ${original_mode:-} ]] && in_foreground; then
        stty "$original_mode" 2>/dev/null || true
      fi
      return 0
    fi
    sleep "$POLL_SECONDS"
  done
}
