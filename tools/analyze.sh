#!/usr/bin/env bash
# Static analysis: clang-format (dry run) of every C and C++ file git knows, clang-tidy with the
# checks in .clang-tidy on the program's own code, cppcheck on it and the benchmark, shellcheck on
# every shell script and pyflakes on every Python file; and that every test the docs name exists
# (check-doc-tests.py). Needs the compile databases of the native
# and windows presets (configure them first).
# Prints what it finds and nothing else; exits non-zero when it finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang-tidy counts the warnings it suppressed in system headers ("60690 warnings generated."),
# which reads like a failure: those lines are dropped, and its exit status is kept.
tidy() {
  local output status=0
  output=$(clang-tidy --quiet "$@" 2>&1) || status=$?
  if [[ -n $output ]]; then
    grep -v -E '^[0-9]+ warnings? generated\.$' <<<"$output" || true
  fi
  return "$status"
}

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

tidy -p build/native src/Console.cpp src/KelvaneTempClear.cpp src/KeyRules.cpp src/Runtime.cpp \
  src/ShellWindowRule.cpp

# clang brings its own intrinsics headers, so only the C++ library's and the Windows SDK's
# include folders of the cross compiler are passed on.
mingw_cxx=$(grep -o '"command": "[^ ]*' build/windows/compile_commands.json | head -1 | cut -d'"' -f4)
args=(--extra-arg=--target=x86_64-w64-mingw32)
while read -r dir; do
  args+=("--extra-arg=-isystem$dir")
done < <("$mingw_cxx" -E -x c++ -v - </dev/null 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '^ ' |
  grep -E '/c\+\+|mingw32/include$' | sed 's/^ *//')
tidy -p build/windows "${args[@]}" src/Platform-win32.cpp src/ShellWindowHooks-win32.cpp \
  src/Syscalls-win32.cpp src/Main.cpp \
  bench/RecycleBench.cpp

cppcheck --enable=warning,performance,portability --error-exitcode=1 --std=c++17 --quiet \
  --inline-suppr src/ bench/

mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
shellcheck --external-sources --severity=style "${scripts[@]}"
mapfile -t python < <(git ls-files '*.py')
pyflakes3 "${python[@]}"
python3 tools/check-doc-tests.py
