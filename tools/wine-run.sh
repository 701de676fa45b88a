#!/usr/bin/env bash
# Runs a Windows program under Wine in this terminal, with a fresh, empty temporary folder as its
# current folder, and removes that folder afterwards. Usage: wine-run.sh PROGRAM [ARGUMENT...]
#
# Why: Wine's permanent-delete path has a bug. When a folder cannot be sent to the trash (the
# trash on another filesystem than the prefix) and holds a path of 260 characters or more, a Yes
# in the shell's "Do you want to delete it instead?" window makes Wine delete the files and
# folders of the process's current folder, for good. Run from a project or home folder, that
# would be the user's own files.
set -euo pipefail

program=$(realpath "$1")
shift
wine=$(bash "$(dirname "$0")/wine.sh")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ktc-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$wine" "$program" "$@"
