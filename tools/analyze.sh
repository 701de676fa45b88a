#!/usr/bin/env bash
# Static analysis of src/: clang-format (dry run), clang-tidy with the checks in .clang-tidy, and
# cppcheck. Needs the compile databases of the native and windows presets (configure them first).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== clang-format"
clang-format --dry-run -Werror src/*.cpp src/*.h tests/unit/*.cpp tests/fake/*.cpp tests/fake/*.h \
  tests/fuzz/*.cpp tests/fuzz/*.h

echo "== clang-tidy (portable code)"
clang-tidy --quiet -p build/native src/Console.cpp src/KelvaneTempClear.cpp src/Runtime.cpp

echo "== clang-tidy (Win32 code, against the MinGW-w64 headers)"
# clang brings its own intrinsics headers, so only the C++ library's and the Windows SDK's
# include folders of the cross compiler are passed on.
mingw_cxx=$(grep -o '"command": "[^ ]*' build/windows/compile_commands.json | head -1 | cut -d'"' -f4)
args=(--extra-arg=--target=x86_64-w64-mingw32)
while read -r dir; do
  args+=("--extra-arg=-isystem$dir")
done < <("$mingw_cxx" -E -x c++ -v - </dev/null 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '^ ' |
  grep -E '/c\+\+|mingw32/include$' | sed 's/^ *//')
clang-tidy --quiet -p build/windows "${args[@]}" src/Platform-win32.cpp src/Main.cpp

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --error-exitcode=1 --std=c++17 --quiet \
  --inline-suppr src/
echo "static analysis: clean"
