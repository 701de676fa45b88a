// Test helper: the program's own guard of the shell's windows, src/Platform-win32.cpp compiled
// whole into this program, around a window of ours shown in the shell's place. The one system
// call it renames is SHFileOperationW (and, for one mode, SetWindowsHookExW): everything else is
// the guard as the utility runs it, with the utility's own filter.
//
//   ShellGuardProbe.exe calling|before|during COUNT
//   ShellGuardProbe.exe hooks-fail
//
// calling, before, during: COUNT guarded calls, each showing a message box titled "Guard probe"
// N (MB_YESNO, Yes the default) in place of the shell's window, on the calling thread, on a thread
// made before the call (it waits until the call has started), or on a thread made during it.
// Each answer is printed as a line, "Yes" or "No", as soon as it is given; each decision of the
// guard goes to standard error.
// hooks-fail: the first hook the guard installs fails; prints whether the stand-in was asked,
// and the guard's error.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <string>

int WINAPI StandInFileOperation(LPSHFILEOPSTRUCTW operation);
HHOOK WINAPI StandInSetWindowsHook(int idHook, HOOKPROC procedure, HINSTANCE module, DWORD thread);
#define SHFileOperationW StandInFileOperation
#define SetWindowsHookExW StandInSetWindowsHook
#include "Platform-win32.cpp"
#undef SetWindowsHookExW
#undef SHFileOperationW

#include "KelvaneTempClear.h"

namespace {

enum class Where { Calling, Before, During };
Where Mode = Where::Calling;
bool FailHooks = false;
int StandInCalls = 0;
HANDLE CallStarted = nullptr; // set when a call has started, for the thread made before it

int WindowsShown = 0;

// Each window has a title of its own, "Guard probe N": one that was answered can stay on screen a
// moment after the next one is up.
void ShowWindow() {
  const std::wstring title = L"Guard probe " + std::to_wstring(++WindowsShown);
  const int answer = MessageBoxW(nullptr, L"Delete it for good?", title.c_str(), MB_YESNO);
  std::printf("%s\n", answer == IDYES ? "Yes" : answer == IDNO ? "No" : "nothing");
  std::fflush(stdout);
}

DWORD WINAPI ShowWindowThread(LPVOID) {
  ShowWindow();
  return 0;
}

DWORD WINAPI ShowWindowOnceCalled(LPVOID) {
  WaitForSingleObject(CallStarted, INFINITE);
  ShowWindow();
  return 0;
}

HANDLE BeforeThread = nullptr;

// The utility's own filter, with each decision written to standard error, so that a failed case
// shows what the guard saw.
bool LoggedFilter(Platform::ShellWindowGuard& guard, const Platform::ShellWindowEvent& event) {
  static const char* const Kinds[] = {"activated", "key-down", "key-up", "button-down",
                                      "button-up"};
  const std::uint64_t quietFor = event.At - guard.QuietSince;
  const bool taken = KelvaneTempClear::ShellWindowTakesInput(guard, event);
  std::fprintf(stderr, "guard: %s 0x%02X%s on thread %lu, quiet for %llu ms: %s\n",
               Kinds[static_cast<int>(event.What)], event.Code, event.AutoRepeat ? " repeat" : "",
               GetCurrentThreadId(), static_cast<unsigned long long>(quietFor),
               taken ? "taken" : "dropped");
  return taken;
}

void WaitForThread(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

} // namespace

int WINAPI StandInFileOperation(LPSHFILEOPSTRUCTW) {
  ++StandInCalls;
  switch (Mode) {
  case Where::Calling:
    ShowWindow();
    break;
  case Where::Before:
    SetEvent(CallStarted);
    WaitForThread(BeforeThread);
    break;
  case Where::During:
    WaitForThread(CreateThread(nullptr, 0, ShowWindowThread, nullptr, 0, nullptr));
    break;
  }
  return 0;
}

HHOOK WINAPI StandInSetWindowsHook(int idHook, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
  if (FailHooks) {
    SetLastError(ERROR_HOOK_NOT_INSTALLED);
    return nullptr;
  }
  return SetWindowsHookExW(idHook, procedure, module, thread);
}

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) {
    std::fputs("usage: ShellGuardProbe.exe calling|before|during COUNT | hooks-fail\n", stderr);
    return 2;
  }
  const std::wstring mode = argv[1];
  Platform::ShellFileOperation operation;
  operation.Func = Platform::FileOpDelete;
  operation.From = u"C:\\nothing\0";
  if (mode == L"hooks-fail") {
    FailHooks = true;
    const Platform::ShellCallResult result =
        Platform::RunShellFileOperation(&operation, KelvaneTempClear::ShellWindowTakesInput);
    std::printf("guarded %d, error %lu, the stand-in asked %d times\n", result.Guarded ? 1 : 0,
                static_cast<unsigned long>(result.GuardError), StandInCalls);
    return 0;
  }
  Mode = mode == L"before" ? Where::Before : mode == L"during" ? Where::During : Where::Calling;
  const int count = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 1;
  CallStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (int i = 0; i < count; ++i) {
    if (Mode == Where::Before)
      BeforeThread = CreateThread(nullptr, 0, ShowWindowOnceCalled, nullptr, 0, nullptr);
    const Platform::ShellCallResult result =
        Platform::RunShellFileOperation(&operation, LoggedFilter);
    if (!result.Guarded) {
      std::printf("not guarded: error %lu\n", static_cast<unsigned long>(result.GuardError));
      return 1;
    }
  }
  return 0;
}
