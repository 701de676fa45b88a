#!/usr/bin/env bash
# tools/wine-consoles.sh on its own, without Wine: stand-in consoles (a copy of sleep named
# conhost.exe) of one prefix in this process group, of the same prefix in another group (another
# terminal's), and of another prefix. Only the first is this run's to end.
# shellcheck disable=SC2317 # cleanup runs from the trap
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tools/wine-consoles.sh
source "$here/tools/wine-consoles.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  kill -s KILL "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT
cp "$(command -v sleep)" "$work/conhost.exe"
prefix=$work/prefix

WINEPREFIX=$prefix "$work/conhost.exe" 60 &
ours=$!
WINEPREFIX=$prefix setsid "$work/conhost.exe" 60 &
pids+=("$ours" $!)
WINEPREFIX=$work/other "$work/conhost.exe" 60 &
other_prefix=$!
pids+=("$other_prefix")
# Each is a console once it has exec'd (setsid runs the program in place of itself).
for pid in "${pids[@]}"; do
  for _ in $(seq 200); do
    comm=
    read -r comm 2>/dev/null <"/proc/$pid/comm" || true
    [[ $comm == conhost.exe ]] && break
    sleep 0.05
  done
done

# Running, not a zombie that nobody has waited for yet.
alive() {
  local state
  state=$(proc_field "$1" 3) && [[ $state != Z ]]
}

failed=0
seen=$(left_consoles "$prefix")
if [[ $seen != "$ours" ]]; then
  echo "left_consoles saw '${seen//$'\n'/ }', not only this group's console of the prefix ($ours)"
  failed=1
fi
end_left_consoles "$prefix" 1 0.1
# SIGKILL has been sent; on a busy machine the process takes a moment to be gone.
for _ in $(seq 100); do
  alive "$ours" || break
  sleep 0.05
done
if alive "$ours"; then
  echo "end_left_consoles left this group's console ($ours) running"
  failed=1
fi
for pid in "${pids[@]:1}"; do
  if ! alive "$pid"; then
    echo "end_left_consoles ended $pid, a console of another group or another prefix"
    failed=1
  fi
done
exit "$failed"
