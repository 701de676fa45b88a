// Test helper: the program's own guard of the shell's windows (src/ShellWindowHooks-win32.cpp, as
// the utility links it) around a window of ours shown in the shell's place. It replaces entries
// of the guard's table of system calls, Platform::Calls: SHFileOperationW always, and the hook
// calls to count them and to fail the ones a mode asks for. Everything else is the guard as the
// utility runs it, with the utility's own filter.
//
//   ShellGuardProbe.exe calling|before|during COUNT
//   ShellGuardProbe.exe hooks-fail every-hook|second-hook|window-thread
//
// calling, before, during: COUNT guarded calls, each showing a message box titled "Guard probe"
// N (MB_YESNO, Yes the default) in place of the shell's window, on the calling thread, on a thread
// made before the call (it waits until the call has started), or on a thread made during it.
// Each answer is printed as a line, "Yes" or "No", as soon as it is given; each decision of the
// guard goes to standard error.
// hooks-fail: one guarded call where every hook fails, where only the second hook the guard
// installs fails (the calling thread's keyboard hook), or where only the hooks of a thread that
// has a window (made before the call) fail. Prints whether the call was guarded, the guard's
// error, how often the stand-in shell was asked, and how many hooks were left installed.
#include "KelvaneTempClear.h"
#include "Platform.h"
#include "ShellWindowHooks-win32.h"
#include "ShellWindowRule.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

enum class Where { Nowhere, Calling, Before, During };
Where Mode = Where::Calling;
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
Platform::ShellInputVerdict LoggedFilter(void* context, const Platform::ShellWindowEvent& event) {
  ShellWindowRule::State& guard = *static_cast<ShellWindowRule::State*>(context);
  static const char* const Kinds[] = {"activated", "key-down", "key-up", "button-down",
                                      "button-up"};
  const std::uint64_t quietFor = event.At - guard.QuietSince;
  const Platform::ShellInputVerdict verdict = ShellWindowRule::Filter(guard, event);
  std::fprintf(stderr, "guard: %s 0x%02X%s on thread %lu, quiet for %llu ms: %s\n",
               Kinds[static_cast<int>(event.What)], event.Code, event.AutoRepeat ? " repeat" : "",
               GetCurrentThreadId(), static_cast<unsigned long long>(quietFor),
               verdict.Take ? "taken" : "dropped");
  return verdict;
}

void WaitForThread(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

int WINAPI StandInFileOperation(LPSHFILEOPSTRUCTW) {
  ++StandInCalls;
  switch (Mode) {
  case Where::Nowhere: // a stand-in for a shell that shows nothing
    break;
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

// Which hooks fail, and the count of hooks installed and not yet removed.
enum class Failing { None, EveryHook, SecondHook, WindowThread };
Failing Fail = Failing::None;
int HookCalls = 0;
int HooksLeft = 0;
DWORD WindowThreadId = 0;
// A code no real refusal of this run gives: a guard that reads its error late gets another.
constexpr DWORD RefusedError = ERROR_ACCESS_DENIED;

HHOOK WINAPI StandInSetWindowsHook(int kind, HOOKPROC procedure, HINSTANCE module, DWORD thread) {
  ++HookCalls;
  const bool fail = Fail == Failing::EveryHook || (Fail == Failing::SecondHook && HookCalls == 2) ||
                    (Fail == Failing::WindowThread && thread == WindowThreadId);
  if (fail) {
    SetLastError(RefusedError);
    return nullptr;
  }
  const HHOOK hook = Platform::SystemCalls.SetWindowsHookExW(kind, procedure, module, thread);
  if (hook != nullptr) {
    ++HooksLeft;
    SetLastError(ERROR_SUCCESS); // as a call that succeeds may leave it
  }
  return hook;
}

BOOL WINAPI StandInUnhookWindowsHook(HHOOK hook) {
  const BOOL removed = Platform::SystemCalls.UnhookWindowsHookEx(hook);
  if (removed)
    --HooksLeft;
  return removed;
}

// A thread with a window of its own, made and shown before the call, kept until the probe ends.
HANDLE WindowMade = nullptr;
DWORD WINAPI WindowThread(LPVOID) {
  CreateWindowExW(0, L"STATIC", L"Guard probe idle window", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                  nullptr, GetModuleHandleW(nullptr), nullptr);
  SetEvent(WindowMade);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0)
    DispatchMessageW(&message);
  return 0;
}

int HooksFail(const std::wstring& failure, Platform::ShellFileOperation& operation) {
  if (failure == L"every-hook") {
    Fail = Failing::EveryHook;
  } else if (failure == L"second-hook") {
    Fail = Failing::SecondHook;
  } else if (failure == L"window-thread") {
    Fail = Failing::WindowThread;
    WindowMade = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, WindowThread, nullptr, 0, &WindowThreadId));
    WaitForSingleObject(WindowMade, INFINITE);
  } else {
    std::fputs("hooks-fail: every-hook, second-hook or window-thread\n", stderr);
    return 2;
  }
  ShellWindowRule::State guard = ShellWindowRule::StartedAt(GetTickCount64());
  const Platform::ShellCallResult result =
      Platform::RunShellFileOperation(&operation, ShellWindowRule::FilterOf, &guard);
  std::printf("guarded %d, error %lu, the stand-in asked %d times, %d hooks left\n",
              result.Guarded ? 1 : 0, static_cast<unsigned long>(result.GuardError), StandInCalls,
              HooksLeft);
  return 0;
}

} // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) {
    std::fputs("usage: ShellGuardProbe.exe calling|before|during COUNT | hooks-fail FAILURE\n",
               stderr);
    return 2;
  }
  Platform::Calls.SHFileOperationW = StandInFileOperation;
  Platform::Calls.SetWindowsHookExW = StandInSetWindowsHook;
  Platform::Calls.UnhookWindowsHookEx = StandInUnhookWindowsHook;
  const std::wstring mode = argv[1];
  Platform::ShellFileOperation operation;
  operation.Func = Platform::FileOpDelete;
  operation.From = u"C:\\nothing\0";
  if (mode == L"hooks-fail") {
    Mode = Where::Nowhere;
    return HooksFail(argc > 2 ? argv[2] : L"", operation);
  }
  Mode = mode == L"before" ? Where::Before : mode == L"during" ? Where::During : Where::Calling;
  const int count = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 1;
  CallStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (int i = 0; i < count; ++i) {
    if (Mode == Where::Before)
      BeforeThread = CreateThread(nullptr, 0, ShowWindowOnceCalled, nullptr, 0, nullptr);
    ShellWindowRule::State guard = ShellWindowRule::StartedAt(GetTickCount64());
    const Platform::ShellCallResult result =
        Platform::RunShellFileOperation(&operation, LoggedFilter, &guard);
    if (!result.Guarded) {
      std::printf("not guarded: error %lu\n", static_cast<unsigned long>(result.GuardError));
      return 1;
    }
    if (HooksLeft != 0) {
      std::printf("%d hooks left installed after the call\n", HooksLeft);
      return 1;
    }
  }
  return 0;
}
