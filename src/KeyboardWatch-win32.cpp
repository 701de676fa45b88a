// The keyboard's watch on Win32: a low-level keyboard hook on a thread of its own, which sees every
// key press of the keyboard before any window does, whichever window it goes to. Under Wine, a
// key pressed as the shell's window goes reaches neither that window nor the console: the watch
// is how the program still learns of it.
#include "Windows-win32.h"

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

HANDLE WatchThread = nullptr;
DWORD WatchThreadId = 0;

LRESULT CALLBACK LowLevelKeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the hook hands its record over as an LPARAM
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    const bool down = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
    const DWORD virtualKey = key->vkCode & 0xFF;
    // The console's records that came before this press: read outside the lock.
    const std::uint32_t records = PendingInputCount(GetStdHandle(STD_INPUT_HANDLE));
    AcquireSRWLockExclusive(&WatchLock);
    if (down && !Watched.Down[virtualKey] && Watched.Seen.size() < KeyPressesWatched)
      Watched.Seen.push_back({static_cast<std::uint16_t>(virtualKey), records, false});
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

std::vector<KeyPressSeen> StopWatchingKeyboard() {
  std::vector<KeyPressSeen> seen = KeyPressesSeen();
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
  return WatchThread != nullptr;
}

std::vector<KeyPressSeen> KeyPressesSeen() {
  AcquireSRWLockExclusive(&WatchLock);
  std::vector<KeyPressSeen> seen = Watched.Seen;
  ReleaseSRWLockExclusive(&WatchLock);
  return seen;
}

} // namespace Platform
