// The guard of the shell's windows on Win32, and the guarded shell call itself: hooks on every
// thread, the TLS callback that hooks the threads made meanwhile, the lock they share, and the
// interrupt handler for the call's length.
#include "ShellWindowHooks-win32.h"

#include "Platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Platform {

namespace {

// One hook installed on one thread, removed when it goes: a hook cannot outlive what owns it.
class InstalledHook {
public:
  InstalledHook(DWORD thread, HHOOK hook) : Thread(thread), Hook(hook) {}
  InstalledHook(InstalledHook&& other) noexcept : Thread(other.Thread), Hook(other.Hook) {
    other.Hook = nullptr;
  }
  InstalledHook& operator=(InstalledHook&& other) noexcept {
    if (this != &other) {
      Remove();
      Thread = other.Thread;
      Hook = other.Hook;
      other.Hook = nullptr;
    }
    return *this;
  }
  ~InstalledHook() { Remove(); }
  InstalledHook(const InstalledHook&) = delete;
  InstalledHook& operator=(const InstalledHook&) = delete;

  DWORD Thread;

private:
  void Remove() {
    if (Hook != nullptr)
      Calls.UnhookWindowsHookEx(Hook);
    Hook = nullptr;
  }
  HHOOK Hook;
};

// The guard of one shell call, shared by the hooks of every thread of the process: a hook runs
// on the thread whose window gets the message, and the shell may show its windows on a thread
// of its own. The hooks themselves belong to the call's ShellCallHooks, which removes them when
// it goes; Hooks points at them while the call is guarded. Context is the caller's, handed to the
// filter unread.
struct SharedGuard {
  ShellInputFilter ActiveFilter = nullptr; // not null while a shell call is guarded
  void* Context = nullptr;
  std::vector<InstalledHook>* Hooks = nullptr;
};

SRWLOCK GuardLock = SRWLOCK_INIT;

// Holds GuardLock while it lives. The shared guard is reached only through it, so nothing can
// read or write it without the lock: not a hook, not the TLS callback. Only a named lock object
// reaches it: on a temporary, which would release the lock at the end of the expression while
// the reference lives on, Shared() does not compile.
class GuardLocked {
public:
  GuardLocked() { Calls.AcquireSRWLockExclusive(&GuardLock); }
  ~GuardLocked() { Calls.ReleaseSRWLockExclusive(&GuardLock); }
  GuardLocked(const GuardLocked&) = delete;
  GuardLocked& operator=(const GuardLocked&) = delete;
  SharedGuard& Shared() const& {
    static SharedGuard shared;
    return shared;
  }
  SharedGuard& Shared() const&& = delete;
};

// The number of records the console holds unread; 0 when it cannot say.
std::uint32_t ConsoleRecordsWaiting() {
  DWORD pending = 0;
  if (!Calls.GetNumberOfConsoleInputEvents(Calls.GetStdHandle(STD_INPUT_HANDLE), &pending))
    return 0;
  return pending;
}

// Whether the event may reach the window; true when no call is guarded (a hook that outlived
// its call by a moment). A press the filter dropped gets the system's default beep, as a click
// outside a modal window does: outside the lock, for the beep is the sound system's business.
bool Admit(ShellWindowEvent::Kind what, std::uint16_t code, bool autoRepeat, bool alt = false) {
  ShellInputVerdict verdict;
  {
    const GuardLocked locked;
    SharedGuard& shared = locked.Shared();
    if (shared.ActiveFilter == nullptr)
      return true;
    verdict = shared.ActiveFilter(shared.Context, {what, code, autoRepeat, Calls.GetTickCount64(),
                                                   alt, ConsoleRecordsWaiting()});
  }
  if (verdict.Beep)
    Calls.MessageBeep(MB_OK);
  return verdict.Take;
}

// HCBT_ACTIVATE: a window of the thread is about to take the keyboard, which is when the user
// first sees it, or sees it again.
LRESULT CALLBACK ActivationHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE)
    Admit(ShellWindowEvent::Kind::Activated, 0, false);
  return Calls.CallNextHookEx(nullptr, code, wParam, lParam);
}

// The bits of a key message's lParam, as the keyboard hook gets it: set on a key-up; the key's
// previous state (on a key-down, the keyboard's auto-repeat); and the context code, Alt held.
constexpr ULONG_PTR KeyUpBit = 0x80000000u;
constexpr ULONG_PTR PreviousStateBit = 0x40000000u;
constexpr ULONG_PTR AltDownBit = 0x20000000u;

// Key messages as a message loop takes them from the queue (HC_ACTION; a peek that leaves the
// message there, HC_NOREMOVE, is decided when it is taken). Returning 1 drops the message before
// TranslateMessage or the dialog can act on it.
LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto flags = static_cast<ULONG_PTR>(lParam);
    const bool up = (flags & KeyUpBit) != 0;
    const bool wasDown = (flags & PreviousStateBit) != 0;
    const bool alt = (flags & AltDownBit) != 0;
    if (!Admit(up ? ShellWindowEvent::Kind::KeyUp : ShellWindowEvent::Kind::KeyDown,
               static_cast<std::uint16_t>(wParam), !up && wasDown, alt))
      return 1;
  }
  return Calls.CallNextHookEx(nullptr, code, wParam, lParam);
}

// The mouse messages of a button going down or up, over a window (client area) or its frame
// (non-client), with the button's virtual key. XButton rows name no button: the message's
// mouseData says which X button it is.
struct ButtonMessage {
  UINT Message;
  ShellWindowEvent::Kind What;
  std::uint16_t Button;
};
constexpr ShellWindowEvent::Kind Down = ShellWindowEvent::Kind::ButtonDown;
constexpr ShellWindowEvent::Kind Up = ShellWindowEvent::Kind::ButtonUp;
// clang-format off
constexpr ButtonMessage ButtonMessages[] = {
    // Message              What  Button
    {WM_LBUTTONDOWN,        Down, VK_LBUTTON},
    {WM_LBUTTONDBLCLK,      Down, VK_LBUTTON},
    {WM_LBUTTONUP,          Up,   VK_LBUTTON},
    {WM_NCLBUTTONDOWN,      Down, VK_LBUTTON},
    {WM_NCLBUTTONDBLCLK,    Down, VK_LBUTTON},
    {WM_NCLBUTTONUP,        Up,   VK_LBUTTON},
    {WM_RBUTTONDOWN,        Down, VK_RBUTTON},
    {WM_RBUTTONDBLCLK,      Down, VK_RBUTTON},
    {WM_RBUTTONUP,          Up,   VK_RBUTTON},
    {WM_NCRBUTTONDOWN,      Down, VK_RBUTTON},
    {WM_NCRBUTTONDBLCLK,    Down, VK_RBUTTON},
    {WM_NCRBUTTONUP,        Up,   VK_RBUTTON},
    {WM_MBUTTONDOWN,        Down, VK_MBUTTON},
    {WM_MBUTTONDBLCLK,      Down, VK_MBUTTON},
    {WM_MBUTTONUP,          Up,   VK_MBUTTON},
    {WM_NCMBUTTONDOWN,      Down, VK_MBUTTON},
    {WM_NCMBUTTONDBLCLK,    Down, VK_MBUTTON},
    {WM_NCMBUTTONUP,        Up,   VK_MBUTTON},
    {WM_XBUTTONDOWN,        Down, 0},
    {WM_XBUTTONDBLCLK,      Down, 0},
    {WM_XBUTTONUP,          Up,   0},
    {WM_NCXBUTTONDOWN,      Down, 0},
    {WM_NCXBUTTONDBLCLK,    Down, 0},
    {WM_NCXBUTTONUP,        Up,   0},
};
// clang-format on

LRESULT CALLBACK MouseHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    for (const ButtonMessage& row : ButtonMessages) {
      if (row.Message != wParam)
        continue;
      std::uint16_t button = row.Button;
      if (button == 0) {
        // The X buttons say which one in the high word of mouseData.
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the hook hands its record over as an LPARAM
        const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCTEX*>(lParam);
        button = HIWORD(info->mouseData) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1;
      }
      if (!Admit(row.What, button, false))
        return 1;
      break;
    }
  }
  // Every other mouse message (moving the pointer, the wheel) passes.
  return Calls.CallNextHookEx(nullptr, code, wParam, lParam);
}

// The system error code of a call that just failed, read before anything else can change it;
// ERROR_HOOK_NOT_INSTALLED when it left none.
DWORD FailedCallError() {
  const DWORD error = Calls.GetLastError();
  return error != 0 ? error : ERROR_HOOK_NOT_INSTALLED;
}

// The three hooks for one thread of the process (module NULL: the procedures are this
// executable's own), added to hooks. Returns 0, or the error code of the first hook that could
// not be installed, read at once; those that were installed are kept, to be removed with the
// rest. Allocates nothing when hooks has room for three more.
DWORD HookThread(std::vector<InstalledHook>& hooks, DWORD thread) {
  constexpr struct {
    int Kind;
    HOOKPROC Procedure;
  } Hooks[] = {{WH_CBT, ActivationHook}, {WH_KEYBOARD, KeyboardHook}, {WH_MOUSE, MouseHook}};
  DWORD error = 0;
  for (const auto& wanted : Hooks) {
    const HHOOK hook = Calls.SetWindowsHookExW(wanted.Kind, wanted.Procedure, nullptr, thread);
    if (hook != nullptr)
      hooks.emplace_back(thread, hook);
    else if (error == 0)
      error = FailedCallError();
  }
  return error;
}

constexpr std::size_t HooksPerThread = 3;

// Removes the hooks of one thread. Allocates nothing.
void UnhookThread(std::vector<InstalledHook>& hooks, DWORD thread) {
  for (auto entry = hooks.begin(); entry != hooks.end();) {
    if (entry->Thread == thread)
      entry = hooks.erase(entry);
    else
      ++entry;
  }
}

BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<int*>(count); // NOLINT(performance-no-int-to-ptr): the count, as passed
  return TRUE;
}

// A thread that takes no hook may have ended meanwhile (its windows went with it), or may never
// have used the window manager (Windows may refuse a hook on such a thread): either way it has no
// window to guard. One that has a window does not go unguarded.
bool ThreadCanGoUnguarded(DWORD thread) {
  int windows = 0;
  Calls.EnumThreadWindows(thread, CountWindow, reinterpret_cast<LPARAM>(&windows));
  return windows == 0;
}

// Hooks the calling thread and every other thread the process has now, into hooks. Under
// GuardLock. Returns 0, or the system error code of the call that failed, read there: a hook of
// the calling thread, the thread list (which ends with ERROR_NO_MORE_FILES; any other failure
// leaves threads unseen, and so unguarded), or a hook of a thread that has windows.
DWORD HookEveryThread(std::vector<InstalledHook>& hooks) {
  const DWORD self = Calls.GetCurrentThreadId();
  if (const DWORD error = HookThread(hooks, self); error != 0)
    return error;
  HANDLE snapshot = Calls.CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return FailedCallError();
  const DWORD process = Calls.GetCurrentProcessId();
  DWORD error = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  BOOL more = Calls.Thread32First(snapshot, &entry);
  while (more && error == 0) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) {
      const DWORD refused = HookThread(hooks, entry.th32ThreadID);
      if (refused != 0 && !ThreadCanGoUnguarded(entry.th32ThreadID))
        error = refused;
    }
    if (error == 0) {
      entry.dwSize = sizeof(entry);
      more = Calls.Thread32Next(snapshot, &entry);
    }
  }
  if (!more) {
    const DWORD walkError = Calls.GetLastError();
    if (walkError != ERROR_NO_MORE_FILES && walkError != ERROR_SUCCESS)
      error = walkError;
  }
  Calls.CloseHandle(snapshot);
  return error;
}

// Every thread made while a call is guarded is hooked before it runs any code of its own: the
// loader calls this executable's TLS callback on each new thread first (and once more as it
// ends, when its hooks are removed). It runs under the loader lock, so it does as little as it
// can there: it takes GuardLock, which no holder keeps while it waits for anything, allocates
// nothing (the room was made before the call), and makes only the hook calls, which load no
// module for a hook of this executable's own (docs/design.md).
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH)
    return;
  const GuardLocked locked;
  SharedGuard& shared = locked.Shared();
  if (shared.ActiveFilter == nullptr || shared.Hooks == nullptr)
    return;
  std::vector<InstalledHook>& hooks = *shared.Hooks;
  if (reason == DLL_THREAD_DETACH)
    UnhookThread(hooks, Calls.GetCurrentThreadId());
  else if (hooks.capacity() - hooks.size() >= HooksPerThread)
    HookThread(hooks, Calls.GetCurrentThreadId());
}

// The hooks for every thread of the process, installed for one shell call. They are this
// object's own, and go with it.
class ShellCallHooks {
public:
  ShellCallHooks(ShellInputFilter filter, void* context) {
    const GuardLocked locked;
    SharedGuard& shared = locked.Shared();
    shared.ActiveFilter = filter;
    shared.Context = context;
    shared.Hooks = &Hooks;
    Error = HookEveryThread(Hooks);
    if (Error != 0) {
      Release(shared);
      return;
    }
    // The room for the threads made during the call, whose hooks the TLS callback adds without
    // allocating.
    Hooks.reserve(Hooks.size() + HooksPerThread * ThreadsHookedDuringACall);
  }
  ~ShellCallHooks() {
    const GuardLocked locked;
    Release(locked.Shared());
  }
  ShellCallHooks(const ShellCallHooks&) = delete;
  ShellCallHooks& operator=(const ShellCallHooks&) = delete;

  DWORD Error = 0;

private:
  // Under GuardLock: no call is guarded any more, and every hook goes.
  void Release(SharedGuard& shared) {
    shared.ActiveFilter = nullptr;
    shared.Context = nullptr;
    shared.Hooks = nullptr;
    Hooks.clear();
  }
  std::vector<InstalledHook> Hooks;
};

// Ctrl+C, Ctrl+Break and the console's closing, while the shell works: a deletion for good that
// is stopped halfway leaves a cache half deleted, so the call runs to its end first. Windows calls
// the handler on a thread of its own.
std::atomic<bool> CallRunning{false};
std::atomic<bool> InterruptCame{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (!CallRunning.load())
    return FALSE; // no call: the next handler, Windows' own, ends the process as ever
  InterruptCame.store(true);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
    return TRUE; // the caller ends the process once the call has returned
  // Closing the console, logging off, shutting down: the process ends once this returns, and
  // Windows ends it anyway a few seconds after the console has closed. Until then, the call goes
  // on. A look every few milliseconds needs nothing that could fail to be made.
  while (CallRunning.load())
    Calls.Sleep(CloseWaitPollMs);
  return FALSE;
}

// The interrupt handler, for one shell call. When Windows refuses the handler, the call is made
// all the same: an interrupt then ends it as it would end any program, which is no reason to leave
// the cache the user asked to clear.
class InterruptDeferral {
public:
  InterruptDeferral() {
    InterruptCame.store(false);
    CallRunning.store(true);
    Calls.SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }
  ~InterruptDeferral() {
    CallRunning.store(false);
    Calls.SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }
  bool Interrupted() const { return InterruptCame.load(); }
  InterruptDeferral(const InterruptDeferral&) = delete;
  InterruptDeferral& operator=(const InterruptDeferral&) = delete;
};

} // namespace

ShellCallResult RunShellFileOperation(ShellFileOperation* operation, ShellInputFilter filter,
                                      void* context) {
  // Unguarded, the shell's window would take whatever key comes next as its answer, Yes
  // included: better to leave the folder where it is.
  ShellCallHooks hooks(filter, context);
  ShellCallResult result;
  if (hooks.Error != 0) {
    result.Guarded = false;
    result.GuardError = hooks.Error;
    return result;
  }
  SHFILEOPSTRUCTW request;
  ZeroMemory(&request, sizeof(request));
  request.hwnd = static_cast<HWND>(operation->Hwnd);
  request.wFunc = operation->Func;
  request.pFrom = Wide(operation->From);
  request.pTo = Wide(operation->To);
  request.fFlags = operation->Flags;
  request.fAnyOperationsAborted = operation->AnyOperationsAborted ? TRUE : FALSE;
  request.hNameMappings = operation->NameMappings;
  request.lpszProgressTitle = Wide(operation->ProgressTitle);
  {
    InterruptDeferral deferral;
    result.Result = Calls.SHFileOperationW(&request);
    result.Interrupted = deferral.Interrupted();
  }
  operation->AnyOperationsAborted = request.fAnyOperationsAborted != FALSE;
  return result;
}

} // namespace Platform

// The TLS callback goes into the executable's TLS directory: the CRT's .CRT$XL* sections, between
// its own start and end markers, are the list of callbacks the loader calls. The callback lives in
// the object file that holds RunShellFileOperation, so every program that can make a guarded call
// has it.
#ifdef _MSC_VER
#pragma comment(linker, "/INCLUDE:_tls_used")
#pragma comment(linker, "/INCLUDE:KtcThreadGuardCallback")
#pragma const_seg(".CRT$XLK")
extern "C" const PIMAGE_TLS_CALLBACK KtcThreadGuardCallback = Platform::OnThreadEvent;
#pragma const_seg()
#else
extern "C" __attribute__((section(".CRT$XLK"), used))
const PIMAGE_TLS_CALLBACK KtcThreadGuardCallback = Platform::OnThreadEvent;
#endif
