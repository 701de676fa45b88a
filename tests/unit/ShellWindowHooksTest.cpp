// The Win32 guard of the shell's windows, built for Windows and run under Wine: the system calls it
// makes are replaced through its table (Platform::Calls), all but the thread and process ids, Sleep
// and the two lock calls, by a small model of the system that records what it was asked and fails
// the call a case names. The hook procedures get made-up messages; the threads made during a call
// are real, for the loader's TLS callback hooks them.
#include "ShellWindowHooks-win32.h"

#include "Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Kind = Platform::ShellWindowEvent::Kind;

// The model of the system: the hooks it installed, the threads its snapshot lists, its last error
// code, its clock and console, the console handler, and which calls fail. Its hook calls come
// under the guard's lock, from the calling thread and from new threads; Lock keeps the model whole
// for the test's own reads as well.
struct InstalledHook {
  int Kind;
  HOOKPROC Procedure;
  DWORD Thread;
  bool Removed;
};
struct ListedThread {
  DWORD Id;
  DWORD Process;
  int Windows;
  DWORD RefusesHooksWith; // 0: takes them
};
struct System {
  SRWLOCK Lock = SRWLOCK_INIT;
  std::vector<InstalledHook> Hooks; // a hook's handle is its index + 1
  int HookCalls = 0;
  int RefuseHookCall = 0; // this hook call (1 the first) fails, with RefusedHookError
  DWORD RefusedHookError = ERROR_ACCESS_DENIED;
  bool UnhookFails = false;
  std::vector<ListedThread> Threads;
  std::size_t NextThread = 0;
  bool SnapshotFails = false;
  int WalkFailsAtStep = 0; // 1: Thread32First fails; 2: the first Thread32Next; and so on
  DWORD WalkError = ERROR_NO_MORE_FILES;
  int WalkSteps = 0;
  DWORD LastError = 0;
  ULONGLONG Now = 7000;
  DWORD ConsoleRecords = 0;
  int Beeps = 0;
  int NextHookCalls = 0;
  PHANDLER_ROUTINE Handler = nullptr;
  int HandlerAdded = 0;
  int HandlerRemoved = 0;
  bool HandlerRefused = false;
  int ShellCalls = 0;
  int ShellResult = 0;
  bool CloseFails = false;
  bool CountingWindowsFails = false;
  bool NoStandardInput = false;
  bool ConsoleCountFails = false;
  bool BeepFails = false;
  void (*DuringCall)() = nullptr;
  // Each thread of the case's with hooks (the calling thread and those the list names), as the
  // shell was asked.
  std::vector<DWORD> HookedThreadsDuringCall;
};
System* World = nullptr;

constexpr LRESULT NextHookResult = 0x4E58;
const HANDLE Snapshot = reinterpret_cast<HANDLE>(0x5A5A);

class Locked {
public:
  Locked() { AcquireSRWLockExclusive(&World->Lock); }
  ~Locked() { ReleaseSRWLockExclusive(&World->Lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

HHOOK WINAPI FakeSetWindowsHook(int kind, HOOKPROC procedure, HINSTANCE, DWORD thread) {
  const Locked locked;
  for (const ListedThread& listed : World->Threads) {
    if (listed.Id == thread && listed.RefusesHooksWith != 0) {
      World->LastError = listed.RefusesHooksWith;
      return nullptr;
    }
  }
  if (++World->HookCalls == World->RefuseHookCall) {
    World->LastError = World->RefusedHookError;
    return nullptr;
  }
  World->Hooks.push_back({kind, procedure, thread, false});
  return reinterpret_cast<HHOOK>(World->Hooks.size());
}

BOOL WINAPI FakeUnhookWindowsHook(HHOOK hook) {
  const Locked locked;
  const auto index = reinterpret_cast<std::uintptr_t>(hook) - 1;
  if (World->UnhookFails || index >= World->Hooks.size() || World->Hooks[index].Removed) {
    World->LastError = ERROR_INVALID_HOOK_HANDLE;
    return FALSE;
  }
  World->Hooks[index].Removed = true;
  return TRUE;
}

LRESULT WINAPI FakeCallNextHook(HHOOK, int, WPARAM, LPARAM) {
  ++World->NextHookCalls;
  return NextHookResult;
}

HANDLE WINAPI FakeSnapshot(DWORD, DWORD) {
  if (World->SnapshotFails) {
    World->LastError = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  World->NextThread = 0;
  return Snapshot;
}

BOOL WalkStep(THREADENTRY32* entry) {
  if (++World->WalkSteps == World->WalkFailsAtStep || World->NextThread == World->Threads.size()) {
    World->LastError =
        World->WalkSteps == World->WalkFailsAtStep ? World->WalkError : ERROR_NO_MORE_FILES;
    return FALSE;
  }
  const ListedThread& listed = World->Threads[World->NextThread++];
  entry->th32ThreadID = listed.Id;
  entry->th32OwnerProcessID = listed.Process;
  return TRUE;
}
BOOL WINAPI FakeThread32First(HANDLE, LPTHREADENTRY32 entry) {
  return WalkStep(entry);
}
BOOL WINAPI FakeThread32Next(HANDLE, LPTHREADENTRY32 entry) {
  return WalkStep(entry);
}

BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  if (handle != Snapshot)
    return CloseHandle(handle);
  if (World->CloseFails) {
    World->LastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  return TRUE;
}

// Counting a thread's windows leaves another error code behind, as a call that has looked at
// several windows may: a guard that reads a refused hook's error after it gets this one.
BOOL WINAPI FakeEnumThreadWindows(DWORD thread, WNDENUMPROC callback, LPARAM parameter) {
  World->LastError = ERROR_INVALID_WINDOW_HANDLE;
  if (World->CountingWindowsFails)
    return FALSE;
  for (const ListedThread& listed : World->Threads) {
    if (listed.Id == thread) {
      for (int i = 0; i < listed.Windows; ++i)
        callback(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(i + 1)), parameter);
    }
  }
  return TRUE;
}

DWORD WINAPI FakeGetLastError() {
  return World->LastError;
}
ULONGLONG WINAPI FakeTickCount() {
  return World->Now;
}
const HANDLE ConsoleInput = reinterpret_cast<HANDLE>(0x1C);
HANDLE WINAPI FakeStdHandle(DWORD) {
  if (World->NoStandardInput) {
    World->LastError = ERROR_INVALID_HANDLE;
    return INVALID_HANDLE_VALUE;
  }
  return ConsoleInput;
}
BOOL WINAPI FakeConsoleEvents(HANDLE input, LPDWORD count) {
  if (input != ConsoleInput || World->ConsoleCountFails) {
    World->LastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  *count = World->ConsoleRecords;
  return TRUE;
}
BOOL WINAPI FakeBeep(UINT) {
  ++World->Beeps;
  if (World->BeepFails) {
    World->LastError = ERROR_NOT_ENOUGH_MEMORY;
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FakeSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (World->HandlerRefused) {
    World->LastError = ERROR_NOT_ENOUGH_MEMORY;
    return FALSE;
  }
  World->Handler = handler;
  ++(add ? World->HandlerAdded : World->HandlerRemoved);
  return TRUE;
}

// Whether a thread is one of the case's: the calling thread, or one its thread list names. Wine
// may start a thread of its own during a call (seen on a busy machine), which the TLS callback
// hooks as it should, and which no case counts.
bool OfTheCase(DWORD thread) {
  if (thread == GetCurrentThreadId())
    return true;
  for (const ListedThread& listed : World->Threads) {
    if (listed.Id == thread)
      return true;
  }
  return false;
}

std::vector<DWORD> ThreadsWithHooks() {
  const Locked locked;
  std::vector<DWORD> threads;
  for (const InstalledHook& hook : World->Hooks) {
    if (!hook.Removed && (threads.empty() || threads.back() != hook.Thread))
      threads.push_back(hook.Thread);
  }
  return threads;
}

// The hooks of the case's threads still installed.
int HooksLeft() {
  const Locked locked;
  int left = 0;
  for (const InstalledHook& hook : World->Hooks)
    left += !hook.Removed && OfTheCase(hook.Thread) ? 1 : 0;
  return left;
}

int WINAPI FakeShell(LPSHFILEOPSTRUCTW) {
  ++World->ShellCalls;
  for (const DWORD thread : ThreadsWithHooks()) {
    if (OfTheCase(thread))
      World->HookedThreadsDuringCall.push_back(thread);
  }
  if (World->DuringCall != nullptr)
    World->DuringCall();
  return World->ShellResult;
}

// What the filter was given, and what it answers.
std::vector<Platform::ShellWindowEvent> Seen;
Platform::ShellInputVerdict Answer;
Platform::ShellInputVerdict RecordingFilter(void* context,
                                            const Platform::ShellWindowEvent& event) {
  EXPECT_EQ(context, &Seen);
  Seen.push_back(event);
  return Answer;
}

class ShellWindowHooksTest : public ::testing::Test {
protected:
  void SetUp() override {
    World = &Model;
    FreshSystem();
    Platform::Syscalls& calls = Platform::Calls;
    calls = Platform::SystemCalls;
    calls.SetWindowsHookExW = FakeSetWindowsHook;
    calls.UnhookWindowsHookEx = FakeUnhookWindowsHook;
    calls.CallNextHookEx = FakeCallNextHook;
    calls.CreateToolhelp32Snapshot = FakeSnapshot;
    calls.Thread32First = FakeThread32First;
    calls.Thread32Next = FakeThread32Next;
    calls.CloseHandle = FakeCloseHandle;
    calls.EnumThreadWindows = FakeEnumThreadWindows;
    calls.GetLastError = FakeGetLastError;
    calls.GetTickCount64 = FakeTickCount;
    calls.GetStdHandle = FakeStdHandle;
    calls.GetNumberOfConsoleInputEvents = FakeConsoleEvents;
    calls.SHFileOperationW = FakeShell;
    calls.MessageBeep = FakeBeep;
    calls.SetConsoleCtrlHandler = FakeSetConsoleCtrlHandler;
  }
  void TearDown() override {
    Platform::Calls = Platform::SystemCalls;
    World = nullptr;
  }

  // The system as a case starts from: one thread, the calling one, with a window; nothing seen.
  void FreshSystem() {
    Model = System();
    Model.Threads = {{GetCurrentThreadId(), GetCurrentProcessId(), 1, 0}};
    Seen.clear();
    Answer = {};
  }

  static Platform::ShellCallResult Call() {
    Platform::ShellFileOperation operation;
    operation.Func = Platform::FileOpDelete;
    operation.From = u"C:\\nothing\0";
    return Platform::RunShellFileOperation(&operation, RecordingFilter, &Seen);
  }

  System Model;
};

// The hook of this kind on the calling thread.
HOOKPROC ProcedureOf(int kind) {
  const Locked locked;
  for (const InstalledHook& hook : World->Hooks) {
    if (hook.Kind == kind && hook.Thread == GetCurrentThreadId() && !hook.Removed)
      return hook.Procedure;
  }
  return nullptr;
}

// One made-up message for one hook, sent while the call runs.
struct Message {
  int Hook;
  int Code;
  WPARAM WParam;
  LPARAM LParam; // for the mouse hook, the high word of the record's mouseData and its low word
};
Message Sent;
LRESULT Returned;

void SendDuringCall() {
  MOUSEHOOKSTRUCTEX mouse;
  ZeroMemory(&mouse, sizeof(mouse));
  LPARAM lParam = Sent.LParam;
  if (Sent.Hook == WH_MOUSE) {
    mouse.mouseData = static_cast<DWORD>(Sent.LParam);
    lParam = reinterpret_cast<LPARAM>(&mouse);
  }
  const HOOKPROC procedure = ProcedureOf(Sent.Hook);
  ASSERT_NE(procedure, nullptr);
  Returned = procedure(Sent.Code, Sent.WParam, lParam);
}

constexpr LPARAM KeyDownFlags = 0x00150001; // scan code 0x15, one stroke
constexpr LPARAM Repeat = 0x40000000, Released = static_cast<LPARAM>(0xC0000000u),
                 AltHeld = 0x20000000;
constexpr LPARAM XButtons(WORD high, WORD low) {
  return MAKELONG(low, high);
}

TEST_F(ShellWindowHooksTest, EachHookedMessageReachesTheFilterAsItsEventOrPasses) {
  struct Case {
    const char* Name;
    Message Sent;
    bool Filtered;
    Kind What = Kind::Activated;
    std::uint16_t Code = 0;
    bool AutoRepeat = false;
    bool Alt = false;
  };
  const Case Cases[] = {
      {"a window activated", {WH_CBT, HCBT_ACTIVATE, 0, 0}, true, Kind::Activated},
      {"a window made", {WH_CBT, HCBT_CREATEWND, 0, 0}, false},
      {"a key going down", {WH_KEYBOARD, HC_ACTION, 'Y', KeyDownFlags}, true, Kind::KeyDown, 'Y'},
      {"its repeat",
       {WH_KEYBOARD, HC_ACTION, 'Y', KeyDownFlags | Repeat},
       true,
       Kind::KeyDown,
       'Y',
       true},
      {"its release",
       {WH_KEYBOARD, HC_ACTION, 'Y', KeyDownFlags | Released},
       true,
       Kind::KeyUp,
       'Y'},
      {"Alt with a key",
       {WH_KEYBOARD, HC_ACTION, 'N', KeyDownFlags | AltHeld},
       true,
       Kind::KeyDown,
       'N',
       false,
       true},
      {"a peek that leaves the message", {WH_KEYBOARD, HC_NOREMOVE, 'Y', KeyDownFlags}, false},
      {"the left button",
       {WH_MOUSE, HC_ACTION, WM_LBUTTONDOWN, 0},
       true,
       Kind::ButtonDown,
       VK_LBUTTON},
      {"its double-click",
       {WH_MOUSE, HC_ACTION, WM_LBUTTONDBLCLK, 0},
       true,
       Kind::ButtonDown,
       VK_LBUTTON},
      {"its release", {WH_MOUSE, HC_ACTION, WM_LBUTTONUP, 0}, true, Kind::ButtonUp, VK_LBUTTON},
      {"on the frame",
       {WH_MOUSE, HC_ACTION, WM_NCLBUTTONDOWN, 0},
       true,
       Kind::ButtonDown,
       VK_LBUTTON},
      {"its double-click there",
       {WH_MOUSE, HC_ACTION, WM_NCLBUTTONDBLCLK, 0},
       true,
       Kind::ButtonDown,
       VK_LBUTTON},
      {"its release there",
       {WH_MOUSE, HC_ACTION, WM_NCLBUTTONUP, 0},
       true,
       Kind::ButtonUp,
       VK_LBUTTON},
      {"the right button",
       {WH_MOUSE, HC_ACTION, WM_RBUTTONDOWN, 0},
       true,
       Kind::ButtonDown,
       VK_RBUTTON},
      {"its double-click",
       {WH_MOUSE, HC_ACTION, WM_RBUTTONDBLCLK, 0},
       true,
       Kind::ButtonDown,
       VK_RBUTTON},
      {"its release", {WH_MOUSE, HC_ACTION, WM_RBUTTONUP, 0}, true, Kind::ButtonUp, VK_RBUTTON},
      {"on the frame",
       {WH_MOUSE, HC_ACTION, WM_NCRBUTTONDOWN, 0},
       true,
       Kind::ButtonDown,
       VK_RBUTTON},
      {"its double-click there",
       {WH_MOUSE, HC_ACTION, WM_NCRBUTTONDBLCLK, 0},
       true,
       Kind::ButtonDown,
       VK_RBUTTON},
      {"its release there",
       {WH_MOUSE, HC_ACTION, WM_NCRBUTTONUP, 0},
       true,
       Kind::ButtonUp,
       VK_RBUTTON},
      {"the middle button",
       {WH_MOUSE, HC_ACTION, WM_MBUTTONDOWN, 0},
       true,
       Kind::ButtonDown,
       VK_MBUTTON},
      {"its double-click",
       {WH_MOUSE, HC_ACTION, WM_MBUTTONDBLCLK, 0},
       true,
       Kind::ButtonDown,
       VK_MBUTTON},
      {"its release", {WH_MOUSE, HC_ACTION, WM_MBUTTONUP, 0}, true, Kind::ButtonUp, VK_MBUTTON},
      {"on the frame",
       {WH_MOUSE, HC_ACTION, WM_NCMBUTTONDOWN, 0},
       true,
       Kind::ButtonDown,
       VK_MBUTTON},
      {"its double-click there",
       {WH_MOUSE, HC_ACTION, WM_NCMBUTTONDBLCLK, 0},
       true,
       Kind::ButtonDown,
       VK_MBUTTON},
      {"its release there",
       {WH_MOUSE, HC_ACTION, WM_NCMBUTTONUP, 0},
       true,
       Kind::ButtonUp,
       VK_MBUTTON},
      // Which X button it is comes in the high word; the low word says which keys and buttons
      // are down, and may hold the other X button's bit.
      {"X button 2",
       {WH_MOUSE, HC_ACTION, WM_XBUTTONDOWN, XButtons(XBUTTON2, MK_XBUTTON1)},
       true,
       Kind::ButtonDown,
       VK_XBUTTON2},
      {"X button 1",
       {WH_MOUSE, HC_ACTION, WM_XBUTTONDOWN, XButtons(XBUTTON1, 0x0002)},
       true,
       Kind::ButtonDown,
       VK_XBUTTON1},
      {"an X button's double-click",
       {WH_MOUSE, HC_ACTION, WM_XBUTTONDBLCLK, XButtons(XBUTTON2, 0)},
       true,
       Kind::ButtonDown,
       VK_XBUTTON2},
      {"its release",
       {WH_MOUSE, HC_ACTION, WM_XBUTTONUP, XButtons(XBUTTON1, MK_XBUTTON2)},
       true,
       Kind::ButtonUp,
       VK_XBUTTON1},
      {"on the frame",
       {WH_MOUSE, HC_ACTION, WM_NCXBUTTONDOWN, XButtons(XBUTTON2, 0)},
       true,
       Kind::ButtonDown,
       VK_XBUTTON2},
      {"its double-click there",
       {WH_MOUSE, HC_ACTION, WM_NCXBUTTONDBLCLK, XButtons(XBUTTON1, 0)},
       true,
       Kind::ButtonDown,
       VK_XBUTTON1},
      {"its release there",
       {WH_MOUSE, HC_ACTION, WM_NCXBUTTONUP, XButtons(XBUTTON2, 0)},
       true,
       Kind::ButtonUp,
       VK_XBUTTON2},
      {"the pointer moving", {WH_MOUSE, HC_ACTION, WM_MOUSEMOVE, 0}, false},
      {"the wheel", {WH_MOUSE, HC_ACTION, WM_MOUSEWHEEL, XButtons(WHEEL_DELTA, 0)}, false},
  };
  for (const Case& test : Cases) {
    for (const bool take : {true, false}) {
      SCOPED_TRACE(std::string(test.Name) + (take ? ", taken" : ", dropped"));
      FreshSystem();
      Model.Now = 12345;
      Model.ConsoleRecords = 3;
      Model.DuringCall = SendDuringCall;
      Seen.clear();
      Answer = {take, !take};
      Sent = test.Sent;
      Returned = 0;
      ASSERT_TRUE(Call().Guarded);
      if (!test.Filtered) {
        EXPECT_TRUE(Seen.empty());
        EXPECT_EQ(Returned, NextHookResult);
        continue;
      }
      ASSERT_EQ(Seen.size(), 1u);
      const Platform::ShellWindowEvent& event = Seen[0];
      EXPECT_EQ(event.What, test.What);
      EXPECT_EQ(event.Code, test.Code);
      EXPECT_EQ(event.AutoRepeat, test.AutoRepeat);
      EXPECT_EQ(event.Alt, test.Alt);
      EXPECT_EQ(event.At, 12345u);
      EXPECT_EQ(event.ConsoleRecords, 3u);
      // A dropped message goes no further, and its beep comes when the filter asks for it.
      const bool passes = take || test.What == Kind::Activated;
      EXPECT_EQ(Returned, passes ? NextHookResult : 1);
      EXPECT_EQ(Model.NextHookCalls, passes ? 1 : 0);
      EXPECT_EQ(Model.Beeps, take ? 0 : 1);
    }
  }
}

TEST_F(ShellWindowHooksTest, TheCallIsGuardedOnlyWhenEveryThreadWithAWindowIsHooked) {
  const DWORD self = GetCurrentThreadId(), process = GetCurrentProcessId();
  constexpr DWORD Other = 0x7001, Idle = 0x7002, Foreign = 0x7003;
  struct Case {
    const char* Name;
    std::vector<ListedThread> Threads;
    void (*Fault)(System&);
    bool Guarded;
    DWORD Error;
    std::vector<DWORD> Hooked; // the threads with hooks while the shell works
  };
  const std::vector<Case> Cases = {
      {"this thread only", {{self, process, 1, 0}}, nullptr, true, 0, {self}},
      {"a thread with a window, and one of another process",
       {{Other, process, 1, 0}, {self, process, 1, 0}, {Foreign, process + 1, 1, 0}},
       nullptr,
       true,
       0,
       {self, Other}},
      {"this thread refuses its second hook",
       {{self, process, 1, 0}},
       [](System& world) { world.RefuseHookCall = 2; },
       false,
       ERROR_ACCESS_DENIED,
       {}},
      {"a refusal that leaves no error code",
       {{self, process, 1, 0}},
       [](System& world) {
         world.RefuseHookCall = 1;
         world.RefusedHookError = 0;
       },
       false,
       ERROR_HOOK_NOT_INSTALLED,
       {}},
      // Its error is the refusal's, not what counting its windows left.
      {"a thread with a window refuses",
       {{self, process, 1, 0}, {Other, process, 2, ERROR_INVALID_THREAD_ID}},
       nullptr,
       false,
       ERROR_INVALID_THREAD_ID,
       {}},
      {"a thread with no window refuses: it has nothing to guard",
       {{self, process, 1, 0}, {Idle, process, 0, ERROR_INVALID_THREAD_ID}, {Other, process, 1, 0}},
       nullptr,
       true,
       0,
       {self, Other}},
      {"no thread list",
       {{self, process, 1, 0}},
       [](System& world) { world.SnapshotFails = true; },
       false,
       ERROR_NOT_ENOUGH_MEMORY,
       {}},
      {"the list cannot be read",
       {{self, process, 1, 0}},
       [](System& world) {
         world.WalkFailsAtStep = 1;
         world.WalkError = ERROR_ACCESS_DENIED;
       },
       false,
       ERROR_ACCESS_DENIED,
       {}},
      {"the list breaks off after the first thread",
       {{self, process, 1, 0}, {Other, process, 1, 0}},
       [](System& world) {
         world.WalkFailsAtStep = 2;
         world.WalkError = ERROR_PARTIAL_COPY;
       },
       false,
       ERROR_PARTIAL_COPY,
       {}},
      {"an empty list", {}, [](System& world) { world.WalkFailsAtStep = 1; }, true, 0, {self}},
  };
  for (const Case& test : Cases) {
    SCOPED_TRACE(test.Name);
    Model = System();
    Model.Threads = test.Threads;
    if (test.Fault != nullptr)
      test.Fault(Model);
    const Platform::ShellCallResult result = Call();
    EXPECT_EQ(result.Guarded, test.Guarded);
    EXPECT_EQ(result.GuardError, test.Error);
    EXPECT_EQ(Model.ShellCalls, test.Guarded ? 1 : 0);
    std::vector<DWORD> hooked = Model.HookedThreadsDuringCall;
    EXPECT_EQ(hooked, test.Hooked);
    EXPECT_EQ(HooksLeft(), 0);
    // Three hooks each, one of every kind.
    if (test.Guarded) {
      std::size_t hooks = 0;
      for (const InstalledHook& hook : Model.Hooks)
        hooks += OfTheCase(hook.Thread) ? 1 : 0;
      EXPECT_EQ(hooks, 3 * test.Hooked.size());
    }
  }
}

// The calls whose failure the guard lets pass, each failing in turn while a key is dropped with a
// beep during the call: the call and its account stay whole.
TEST_F(ShellWindowHooksTest, TheCallsWhoseFailureLeavesTheGuardInPlace) {
  constexpr DWORD Idle = 0x7002;
  struct Case {
    const char* Name;
    void (*Fault)(System&);
    std::uint32_t ConsoleRecords; // as the filter is told
    int Result;                   // the shell's, handed back
  };
  const Case Cases[] = {
      {"nothing fails", [](System&) {}, 3, 0},
      {"the thread list cannot be closed", [](System& world) { world.CloseFails = true; }, 3, 0},
      // A thread whose windows cannot be counted shows none: it refused its hook, and goes
      // unguarded, as one that has ended.
      {"a refusing thread's windows cannot be counted",
       [](System& world) {
         world.Threads.push_back({Idle, GetCurrentProcessId(), 1, ERROR_INVALID_THREAD_ID});
         world.CountingWindowsFails = true;
       },
       3, 0},
      {"no standard input", [](System& world) { world.NoStandardInput = true; }, 0, 0},
      {"the console's records cannot be counted",
       [](System& world) { world.ConsoleCountFails = true; }, 0, 0},
      {"the beep fails", [](System& world) { world.BeepFails = true; }, 3, 0},
      {"the shell fails", [](System& world) { world.ShellResult = 0x78; }, 3, 0x78},
  };
  for (const Case& test : Cases) {
    SCOPED_TRACE(test.Name);
    FreshSystem();
    Model.ConsoleRecords = 3;
    Model.DuringCall = SendDuringCall;
    test.Fault(Model);
    Seen.clear();
    Answer = {false, true};
    Sent = {WH_KEYBOARD, HC_ACTION, 'Y', KeyDownFlags};
    Returned = 0;
    const Platform::ShellCallResult result = Call();
    EXPECT_TRUE(result.Guarded);
    EXPECT_EQ(result.Result, test.Result);
    EXPECT_EQ(Model.HookedThreadsDuringCall, std::vector<DWORD>{GetCurrentThreadId()});
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].ConsoleRecords, test.ConsoleRecords);
    EXPECT_EQ(Returned, 1); // dropped, whether or not its beep sounds
    EXPECT_EQ(Model.Beeps, 1);
    EXPECT_EQ(HooksLeft(), 0);
  }
}

TEST_F(ShellWindowHooksTest, AHookThatCannotBeRemovedPassesEverythingOnceTheCallHasReturned) {
  Model.UnhookFails = true;
  ASSERT_TRUE(Call().Guarded);
  ASSERT_EQ(HooksLeft(), 3);
  // The call has gone: what the hook left behind still gets lets every message through.
  const HOOKPROC keyboard = ProcedureOf(WH_KEYBOARD);
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard(HC_ACTION, 'Y', KeyDownFlags), NextHookResult);
  EXPECT_TRUE(Seen.empty());
  Model.UnhookFails = false;
  EXPECT_TRUE(Call().Guarded);
}

// Real threads, made while the call runs: each waits until the case lets it go.
HANDLE Started = nullptr, LetGo = nullptr;
volatile LONG StartedCount = 0;
constexpr int ThreadsMade = static_cast<int>(Platform::ThreadsHookedDuringACall) + 3;
std::vector<DWORD> MadeThreads;
std::vector<DWORD> HookedWhileRunning;
int MadeThreadsHooksLeft = -1; // once they have ended

bool Made(DWORD thread) {
  return std::find(MadeThreads.begin(), MadeThreads.end(), thread) != MadeThreads.end();
}

DWORD WINAPI WaitToBeLetGo(LPVOID) {
  if (InterlockedIncrement(&StartedCount) == ThreadsMade)
    SetEvent(Started);
  WaitForSingleObject(LetGo, INFINITE);
  return 0;
}

void MakeThreadsDuringCall() {
  std::vector<HANDLE> handles;
  for (int i = 0; i < ThreadsMade; ++i) {
    DWORD id = 0;
    handles.push_back(CreateThread(nullptr, 0, WaitToBeLetGo, nullptr, 0, &id));
    MadeThreads.push_back(id);
  }
  WaitForSingleObject(Started, 10000);
  HookedWhileRunning = ThreadsWithHooks();
  SetEvent(LetGo);
  for (HANDLE handle : handles) {
    WaitForSingleObject(handle, 10000);
    CloseHandle(handle);
  }
  const Locked locked;
  MadeThreadsHooksLeft = 0;
  for (const InstalledHook& hook : World->Hooks)
    MadeThreadsHooksLeft += !hook.Removed && Made(hook.Thread) ? 1 : 0;
}

TEST_F(ShellWindowHooksTest, ThreadsMadeDuringTheCallAreHookedWhileThereIsRoom) {
  Started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  LetGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  World->DuringCall = MakeThreadsDuringCall;
  ASSERT_TRUE(Call().Guarded);
  // The room made before the call holds every hook of this many new threads; the rest go
  // unhooked, for the TLS callback allocates nothing. The new threads are the case's, and any
  // that Wine starts of its own meanwhile (seen on a busy machine), which take their room too.
  int hookedNew = 0, madeAndHooked = 0;
  for (const DWORD thread : HookedWhileRunning) {
    hookedNew += thread != GetCurrentThreadId() ? 1 : 0;
    madeAndHooked += Made(thread) ? 1 : 0;
  }
  EXPECT_EQ(hookedNew, static_cast<int>(Platform::ThreadsHookedDuringACall));
  EXPECT_GT(madeAndHooked, 0);
  // Each thread's hooks went as it ended, and the calling thread's with the call.
  EXPECT_EQ(MadeThreadsHooksLeft, 0);
  EXPECT_EQ(HooksLeft(), 0);
  CloseHandle(Started);
  CloseHandle(LetGo);
}

// An interrupt that comes while the shell works, on a thread of its own, as Windows sends it.
DWORD Interrupt = 0;
volatile LONG HandlerAnswer = -1;
HANDLE HandlerThread = nullptr;
DWORD WaitedDuringCall = 0;

DWORD WINAPI SendInterrupt(LPVOID) {
  InterlockedExchange(&HandlerAnswer, World->Handler(Interrupt));
  return 0;
}

void InterruptDuringCall() {
  HandlerThread = CreateThread(nullptr, 0, SendInterrupt, nullptr, 0, nullptr);
  WaitedDuringCall = WaitForSingleObject(HandlerThread, 300);
}

TEST_F(ShellWindowHooksTest, AnInterruptDuringTheCallLetsItFinish) {
  struct Case {
    const char* Name;
    DWORD Interrupt;
    BOOL Answer;
    bool WaitsForTheCall; // the handler returns only once the call has
  };
  const Case Cases[] = {
      {"Ctrl+C", CTRL_C_EVENT, TRUE, false},
      {"Ctrl+Break", CTRL_BREAK_EVENT, TRUE, false},
      {"the console closing", CTRL_CLOSE_EVENT, FALSE, true},
      {"logging off", CTRL_LOGOFF_EVENT, FALSE, true},
      {"shutting down", CTRL_SHUTDOWN_EVENT, FALSE, true},
  };
  for (const Case& test : Cases) {
    SCOPED_TRACE(test.Name);
    FreshSystem();
    World->DuringCall = InterruptDuringCall;
    Interrupt = test.Interrupt;
    HandlerAnswer = -1;
    const Platform::ShellCallResult result = Call();
    EXPECT_EQ(WaitedDuringCall, test.WaitsForTheCall ? WAIT_TIMEOUT : WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(HandlerThread, 5000), WAIT_OBJECT_0);
    CloseHandle(HandlerThread);
    EXPECT_EQ(HandlerAnswer, test.Answer);
    EXPECT_TRUE(result.Guarded);
    EXPECT_TRUE(result.Interrupted);
    EXPECT_EQ(Model.ShellCalls, 1);
    EXPECT_EQ(Model.HandlerAdded, 1);
    EXPECT_EQ(Model.HandlerRemoved, 1);
    // Once the call has returned, the handler leaves every interrupt to Windows.
    ASSERT_NE(Model.Handler, nullptr);
    EXPECT_EQ(Model.Handler(CTRL_C_EVENT), FALSE);
  }
}

TEST_F(ShellWindowHooksTest, ACallWithoutAnInterruptOrWithoutAHandlerIsMadeAndNotInterrupted) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "Windows refuses the handler" : "no interrupt");
    FreshSystem();
    Model.HandlerRefused = refused;
    const Platform::ShellCallResult result = Call();
    EXPECT_TRUE(result.Guarded);
    EXPECT_FALSE(result.Interrupted);
    EXPECT_EQ(Model.ShellCalls, 1);
    EXPECT_EQ(HooksLeft(), 0);
  }
}

} // namespace
