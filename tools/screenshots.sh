#!/usr/bin/env bash
# Makes the README's pictures from the real program: the console window after a few answers, and
# the shell's "Confirm file deletion" window. Run by hand, not in CI; needs the test set-up
# (bash tools/install-deps.sh test) and a built windows preset. Writes docs/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset windows --target KelvaneTempClear ConsoleInputDriver >/dev/null
export PYTHONPATH=tests/wine
exec python3 tests/wine/screenshots.py docs
