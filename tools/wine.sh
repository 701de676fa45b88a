#!/usr/bin/env bash
# Prints the path of the Wine loader: Debian keeps wine64 outside PATH unless the wine package is
# installed too.
for candidate in "${KTC_WINE:-}" /usr/lib/wine/wine64 "$(command -v wine64)" "$(command -v wine)"; do
  if [[ -n $candidate && -x $candidate ]]; then
    echo "$candidate"
    exit 0
  fi
done
echo "Wine not found: install wine64" >&2
exit 1
