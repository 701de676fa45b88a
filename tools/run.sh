#!/usr/bin/env bash
# Builds KelvaneTempClear.exe and runs it under Wine in this terminal, in the user's Wine prefix
# (WINEPREFIX, default ~/.wine), where a Kelvane installed under Wine keeps its caches. The
# program runs in an empty temporary folder of its own (see tools/wine-run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build
cmake --preset windows >/dev/null
cmake --build --preset windows --target KelvaneTempClear
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine} WINEDEBUG=${WINEDEBUG:--all}
exec bash tools/wine-run.sh build/windows/KelvaneTempClear.exe
