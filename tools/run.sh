#!/usr/bin/env bash
# Builds KelvaneTempClear.exe and runs it under Wine in this terminal, in the user's Wine prefix
# (WINEPREFIX, default ~/.wine), where a Kelvane installed under Wine keeps its caches.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh build
cmake --preset windows >/dev/null
cmake --build --preset windows
wine=$(bash tools/wine.sh)
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine} WINEDEBUG=${WINEDEBUG:--all}
exec "$wine" build/windows/KelvaneTempClear.exe
