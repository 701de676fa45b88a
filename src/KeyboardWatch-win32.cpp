// The keyboard's watch on Win32: a low-level keyboard hook on a thread of its own, which sees every
// key press of the keyboard before any window does, whichever window it goes to. Under Wine, a
// key pressed as the shell's window goes reaches neither that window nor the console: the watch
// is how the program still learns of it.
#include "KeyboardWatch-win32.h"

#include "Platform.h"

#include <vector>

namespace Platform {

namespace {

// What the watch has seen, shared between its thread and the caller, under WatchLock.
struct WatchState {
  std::vector<KeyPressSeen> Seen;
  bool Down[256] = {}; // the keys down as the hook last saw them: a key-down of one is a repeat
};

SRWLOCK WatchLock = SRWLOCK_INIT;
WatchState Watched;

// Records read from the console, ever, and when the watch began.
volatile LONG RecordsRead = 0;
LONG RecordsReadAtStart = 0;

// How many records had reached the console since the watch began (read, or waiting to be), as a
// thread of its own last looked, a few milliseconds ago at most: never more than there were.
volatile LONG RecordsSeen = 0;
volatile LONG SamplerStop = 0;
HANDLE SamplerThread = nullptr;

// Looks at the console every 2 ms. Apart from the hook's thread: under Wine the console's own
// input waits for the hook's answer, so a question to the console from the hook's thread held up
// every click and key of the desktop (the shell's window took none).
constexpr DWORD SampleEveryMs = 2;
DWORD WINAPI RunSampler(LPVOID) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (InterlockedCompareExchange(&SamplerStop, 0, 0) == 0) {
    const LONG read = InterlockedCompareExchange(&RecordsRead, 0, 0);
    const auto pending = static_cast<LONG>(PendingInputCount(input));
    InterlockedExchange(&RecordsSeen, read - RecordsReadAtStart + pending);
    Sleep(SampleEveryMs);
  }
  return 0;
}

HANDLE WatchThread = nullptr;
DWORD WatchThreadId = 0;

LRESULT CALLBACK LowLevelKeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the hook hands its record over as an LPARAM
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    const bool down = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
    const DWORD virtualKey = key->vkCode & 0xFF;
    // The records that came before this press, as the sampler last saw them, or those read since,
    // whichever is more. The hook itself asks the console nothing (RunSampler says why).
    const LONG read = InterlockedCompareExchange(&RecordsRead, 0, 0) - RecordsReadAtStart;
    const LONG seen = InterlockedCompareExchange(&RecordsSeen, 0, 0);
    const auto records = static_cast<std::uint32_t>(seen > read ? seen : read);
    const std::uint64_t at = GetTickCount64();
    AcquireSRWLockExclusive(&WatchLock);
    if (down && !Watched.Down[virtualKey] && Watched.Seen.size() < KeyPressesWatched)
      Watched.Seen.push_back({static_cast<std::uint16_t>(virtualKey), records, false, at});
    if (!down) {
      // Its press, the last one of this key, is over.
      for (auto press = Watched.Seen.rbegin(); press != Watched.Seen.rend(); ++press) {
        if (press->VirtualKey == virtualKey) {
          press->Released = true;
          break;
        }
      }
    }
    Watched.Down[virtualKey] = down;
    ReleaseSRWLockExclusive(&WatchLock);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The watch's thread: installs the hook, says so through the event it is given (whether it could
// in Installed), and pumps messages, which is how a low-level hook is called, until WM_QUIT.
struct WatchStart {
  HANDLE Ready;
  bool Installed;
};

DWORD WINAPI RunWatch(LPVOID parameter) {
  auto* start = static_cast<WatchStart*>(parameter);
  // The thread's message queue exists before anyone posts WM_QUIT to it.
  MSG message;
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  const HHOOK hook =
      SetWindowsHookExW(WH_KEYBOARD_LL, LowLevelKeyboardHook, GetModuleHandleW(nullptr), 0);
  start->Installed = hook != nullptr;
  SetEvent(start->Ready);
  if (hook == nullptr)
    return 1;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  UnhookWindowsHookEx(hook);
  return 0;
}

} // namespace

void CountRecordsRead(DWORD count) {
  InterlockedExchangeAdd(&RecordsRead, static_cast<LONG>(count));
}

std::vector<KeyPressSeen> StopWatchingKeyboard() {
  std::vector<KeyPressSeen> seen = KeyPressesSeen();
  if (SamplerThread != nullptr) {
    InterlockedExchange(&SamplerStop, 1);
    WaitForSingleObject(SamplerThread, INFINITE);
    CloseHandle(SamplerThread);
    SamplerThread = nullptr;
  }
  if (WatchThread != nullptr) {
    PostThreadMessageW(WatchThreadId, WM_QUIT, 0, 0);
    WaitForSingleObject(WatchThread, INFINITE);
    CloseHandle(WatchThread);
    WatchThread = nullptr;
  }
  AcquireSRWLockExclusive(&WatchLock);
  Watched.Seen.clear();
  ReleaseSRWLockExclusive(&WatchLock);
  return seen;
}

bool WatchKeyboard() {
  StopWatchingKeyboard();
  // A key down already is no press of the watch's: its auto-repeat is not one either.
  AcquireSRWLockExclusive(&WatchLock);
  Watched.Seen.clear();
  Watched.Seen.reserve(KeyPressesWatched);
  RecordsReadAtStart = InterlockedCompareExchange(&RecordsRead, 0, 0);
  InterlockedExchange(&RecordsSeen, 0);
  for (int key = 0; key < 256; ++key)
    Watched.Down[key] = (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000) != 0;
  ReleaseSRWLockExclusive(&WatchLock);
  WatchStart start{CreateEventW(nullptr, TRUE, FALSE, nullptr), false};
  if (start.Ready == nullptr)
    return false;
  WatchThread = CreateThread(nullptr, 0, RunWatch, &start, 0, &WatchThreadId);
  if (WatchThread != nullptr)
    WaitForSingleObject(start.Ready, INFINITE);
  CloseHandle(start.Ready);
  if (WatchThread != nullptr && !start.Installed) {
    WaitForSingleObject(WatchThread, INFINITE);
    CloseHandle(WatchThread);
    WatchThread = nullptr;
  }
  if (WatchThread == nullptr)
    return false;
  // Without the sampler the presses still come in order, with the records read before each.
  InterlockedExchange(&SamplerStop, 0);
  SamplerThread = CreateThread(nullptr, 0, RunSampler, nullptr, 0, nullptr);
  return true;
}

std::vector<KeyPressSeen> KeyPressesSeen() {
  AcquireSRWLockExclusive(&WatchLock);
  std::vector<KeyPressSeen> seen = Watched.Seen;
  ReleaseSRWLockExclusive(&WatchLock);
  return seen;
}

} // namespace Platform
