// Benchmark helper: recycles one folder with the program's own removal code and prints how long
// the shell call took, in microseconds. Usage: RecycleBench.exe FOLDER
#include "KelvaneTempClear.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) {
    static_cast<void>(std::fputs("usage: RecycleBench.exe FOLDER\n", stderr));
    return 2;
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  KelvaneTempClear::RecycleFolder(reinterpret_cast<const char16_t*>(argv[1]));
  QueryPerformanceCounter(&end);
  static_cast<void>(
      std::printf("%lld\n", (end.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart));
  return 0;
}
