// Benchmark helper: recycles one folder and prints how long it took, in microseconds: with the
// program's own removal code (the Recycle Bin looked at before and after, the guarded shell call,
// the take-back), or, with --bare, with the shell's call alone and the same flags, to give the
// guard's and the take-back's cost. Usage: RecycleBench.exe [--bare] FOLDER
#include "KelvaneTempClear.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

void RecycleBare(const wchar_t* folder) {
  std::wstring from(folder);
  from += L'\0';
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_WANTNUKEWARNING;
  static_cast<void>(SHFileOperationW(&operation));
}

} // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const bool bare = argv != nullptr && argc == 3 && std::wcscmp(argv[1], L"--bare") == 0;
  if (argv == nullptr || (argc != 2 && !bare)) {
    static_cast<void>(std::fputs("usage: RecycleBench.exe [--bare] FOLDER\n", stderr));
    return 2;
  }
  const wchar_t* folder = argv[argc - 1];
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (bare)
    RecycleBare(folder);
  else
    KelvaneTempClear::RecycleFolder(reinterpret_cast<const char16_t*>(folder));
  QueryPerformanceCounter(&end);
  static_cast<void>(
      std::printf("%lld\n", (end.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart));
  return 0;
}
