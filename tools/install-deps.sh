#!/usr/bin/env bash
# Installs, from Debian's or Ubuntu's packages, whatever the build and the tests need and the
# machine lacks. Through sudo when not run as root. Usage: install-deps.sh [build|test]
set -euo pipefail

purpose=${1:-test}
packages=(cmake make python3 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 wine64)
if [[ $purpose == test ]]; then
  packages+=(g++ libgtest-dev googletest tmux clang libclang-rt-14-dev clang-format clang-tidy cppcheck shellcheck pyflakes3 xvfb
    xdotool x11-apps x11-xserver-utils imagemagick xterm openbox x11-utils)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
((${#missing[@]} == 0)) && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
