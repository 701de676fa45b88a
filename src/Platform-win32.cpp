// The platform seam on Win32: the console API, the shell and the string table.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: the shell headers depend on its types.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "Platform.h"

#include <vector>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide characters are UTF-16 code units");
static_assert(Platform::EventType::Key == KEY_EVENT);
static_assert(Platform::EventType::Mouse == MOUSE_EVENT);
static_assert(Platform::EventType::WindowBufferSize == WINDOW_BUFFER_SIZE_EVENT);
static_assert(Platform::EventType::Menu == MENU_EVENT);
static_assert(Platform::EventType::Focus == FOCUS_EVENT);
static_assert(Platform::ControlKey::RightAlt == RIGHT_ALT_PRESSED);
static_assert(Platform::ControlKey::LeftAlt == LEFT_ALT_PRESSED);
static_assert(Platform::ControlKey::RightCtrl == RIGHT_CTRL_PRESSED);
static_assert(Platform::ControlKey::LeftCtrl == LEFT_CTRL_PRESSED);
static_assert(Platform::ControlKey::Shift == SHIFT_PRESSED);
static_assert(Platform::ControlKey::NumLock == NUMLOCK_ON);
static_assert(Platform::ControlKey::ScrollLock == SCROLLLOCK_ON);
static_assert(Platform::ControlKey::CapsLock == CAPSLOCK_ON);
static_assert(Platform::ControlKey::EnhancedKey == ENHANCED_KEY);
static_assert(Platform::VirtualKey::LButton == VK_LBUTTON);
static_assert(Platform::VirtualKey::RButton == VK_RBUTTON);
static_assert(Platform::VirtualKey::MButton == VK_MBUTTON);
static_assert(Platform::VirtualKey::XButton1 == VK_XBUTTON1);
static_assert(Platform::VirtualKey::XButton2 == VK_XBUTTON2);
static_assert(Platform::VirtualKey::Back == VK_BACK);
static_assert(Platform::VirtualKey::Tab == VK_TAB);
static_assert(Platform::VirtualKey::Return == VK_RETURN);
static_assert(Platform::VirtualKey::Shift == VK_SHIFT);
static_assert(Platform::VirtualKey::Control == VK_CONTROL);
static_assert(Platform::VirtualKey::Menu == VK_MENU);
static_assert(Platform::VirtualKey::Capital == VK_CAPITAL);
static_assert(Platform::VirtualKey::Escape == VK_ESCAPE);
static_assert(Platform::VirtualKey::Space == VK_SPACE);
static_assert(Platform::VirtualKey::Prior == VK_PRIOR);
static_assert(Platform::VirtualKey::Next == VK_NEXT);
static_assert(Platform::VirtualKey::End == VK_END);
static_assert(Platform::VirtualKey::Home == VK_HOME);
static_assert(Platform::VirtualKey::Left == VK_LEFT);
static_assert(Platform::VirtualKey::Up == VK_UP);
static_assert(Platform::VirtualKey::Right == VK_RIGHT);
static_assert(Platform::VirtualKey::Down == VK_DOWN);
static_assert(Platform::VirtualKey::Insert == VK_INSERT);
static_assert(Platform::VirtualKey::Delete == VK_DELETE);
static_assert(Platform::VirtualKey::LWin == VK_LWIN);
static_assert(Platform::VirtualKey::RWin == VK_RWIN);
static_assert(Platform::VirtualKey::Numpad0 == VK_NUMPAD0);
static_assert(Platform::VirtualKey::Numpad1 == VK_NUMPAD1);
static_assert(Platform::VirtualKey::Numpad2 == VK_NUMPAD2);
static_assert(Platform::VirtualKey::Numpad5 == VK_NUMPAD5);
static_assert(Platform::VirtualKey::Numpad8 == VK_NUMPAD8);
static_assert(Platform::VirtualKey::Multiply == VK_MULTIPLY);
static_assert(Platform::VirtualKey::Add == VK_ADD);
static_assert(Platform::VirtualKey::Subtract == VK_SUBTRACT);
static_assert(Platform::VirtualKey::Decimal == VK_DECIMAL);
static_assert(Platform::VirtualKey::Divide == VK_DIVIDE);
static_assert(Platform::VirtualKey::F1 == VK_F1);
static_assert(Platform::VirtualKey::F6 == VK_F6);
static_assert(Platform::VirtualKey::F11 == VK_F11);
static_assert(Platform::VirtualKey::F12 == VK_F12);
static_assert(Platform::VirtualKey::NumLock == VK_NUMLOCK);
static_assert(Platform::VirtualKey::Scroll == VK_SCROLL);
static_assert(Platform::VirtualKey::LShift == VK_LSHIFT);
static_assert(Platform::VirtualKey::RShift == VK_RSHIFT);
static_assert(Platform::VirtualKey::LControl == VK_LCONTROL);
static_assert(Platform::VirtualKey::RControl == VK_RCONTROL);
static_assert(Platform::VirtualKey::LMenu == VK_LMENU);
static_assert(Platform::VirtualKey::RMenu == VK_RMENU);
static_assert(Platform::VirtualKey::Oem1 == VK_OEM_1);
static_assert(Platform::VirtualKey::OemPlus == VK_OEM_PLUS);
static_assert(Platform::VirtualKey::OemComma == VK_OEM_COMMA);
static_assert(Platform::VirtualKey::OemMinus == VK_OEM_MINUS);
static_assert(Platform::VirtualKey::OemPeriod == VK_OEM_PERIOD);
static_assert(Platform::VirtualKey::Oem2 == VK_OEM_2);
static_assert(Platform::VirtualKey::Oem3 == VK_OEM_3);
static_assert(Platform::VirtualKey::Oem4 == VK_OEM_4);
static_assert(Platform::VirtualKey::Oem5 == VK_OEM_5);
static_assert(Platform::VirtualKey::Oem6 == VK_OEM_6);
static_assert(Platform::VirtualKey::Oem7 == VK_OEM_7);
static_assert(Platform::VirtualKey::Packet == VK_PACKET);
static_assert(Platform::FileOpDelete == FO_DELETE);
static_assert(Platform::FileOpFlag::NoConfirmation == FOF_NOCONFIRMATION);
static_assert(Platform::FileOpFlag::AllowUndo == FOF_ALLOWUNDO);
static_assert(Platform::FileOpFlag::WantNukeWarning == FOF_WANTNUKEWARNING);
static_assert(Platform::FolderCommonAppData == CSIDL_COMMON_APPDATA);
static_assert(Platform::FolderPathBufferSize == MAX_PATH + 2);

namespace Platform {

namespace {

const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

std::string ToCodePage(UINT codePage, std::u16string_view text) {
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(codePage, 0, Wide(text.data()), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0)
    return std::string(text.size(), '?');
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, Wide(text.data()), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

} // namespace

Handle StandardHandle(StandardStream stream) {
  DWORD id = stream == StandardStream::Input    ? STD_INPUT_HANDLE
             : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                : STD_ERROR_HANDLE;
  HANDLE handle = GetStdHandle(id);
  if (handle == nullptr) {
    // A process started without that stream at all: nothing can be read or written there.
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

Handle InvalidHandle() {
  return INVALID_HANDLE_VALUE;
}

std::uint32_t LastError() {
  return GetLastError();
}

bool IsCharacterDevice(Handle handle) {
  return GetFileType(handle) == FILE_TYPE_CHAR;
}

bool WriteBytes(Handle handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr))
      return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

std::string ToAnsiCodePage(std::u16string_view text) {
  return ToCodePage(CP_ACP, text);
}

std::string ToOemCodePage(std::u16string_view text) {
  return ToCodePage(CP_OEMCP, text);
}

bool ScreenBufferAttributes(Handle output, std::uint16_t* attributes) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ZeroMemory(&info, sizeof(info));
  if (!GetConsoleScreenBufferInfo(output, &info))
    return false;
  *attributes = info.wAttributes;
  return true;
}

bool SetTextAttribute(Handle output, std::uint16_t attribute) {
  return SetConsoleTextAttribute(output, attribute) != FALSE;
}

bool GetInputMode(Handle input, std::uint32_t* mode) {
  DWORD value = 0;
  const bool ok = GetConsoleMode(input, &value) != FALSE;
  *mode = value;
  return ok;
}

bool SetInputMode(Handle input, std::uint32_t mode) {
  return SetConsoleMode(input, mode) != FALSE;
}

bool ReadInputRecord(Handle input, InputRecord* record, std::uint32_t* count) {
  INPUT_RECORD raw;
  ZeroMemory(&raw, sizeof(raw));
  DWORD read = 0;
  const bool ok = ReadConsoleInputW(input, &raw, 1, &read) != FALSE;
  *count = read;
  *record = InputRecord{};
  record->EventType = raw.EventType;
  if (ok && read == 1 && raw.EventType == KEY_EVENT) {
    const KEY_EVENT_RECORD& key = raw.Event.KeyEvent;
    record->KeyDown = key.bKeyDown != FALSE;
    record->RepeatCount = key.wRepeatCount;
    record->VirtualKeyCode = key.wVirtualKeyCode;
    record->VirtualScanCode = key.wVirtualScanCode;
    record->UnicodeChar = static_cast<char16_t>(key.uChar.UnicodeChar);
    record->ControlKeyState = key.dwControlKeyState;
  }
  return ok;
}

std::uint32_t DiscardInput(Handle input) {
  // Wine's terminal console keeps the terminal in line mode until the program first looks at its
  // input: bytes typed before then sit in the terminal's line buffer, out of the console's reach.
  // Peeking is enough to switch it (measured: a mode change alone is not); on Windows it only
  // looks.
  INPUT_RECORD record;
  DWORD peeked = 0;
  PeekConsoleInputW(input, &record, 1, &peeked);
  DWORD pending = 0;
  if (!GetNumberOfConsoleInputEvents(input, &pending) || pending == 0)
    return 0;
  FlushConsoleInputBuffer(input);
  return pending;
}

std::uint32_t PendingInputCount(Handle input) {
  DWORD pending = 0;
  if (!GetNumberOfConsoleInputEvents(input, &pending))
    return 0;
  return pending;
}

bool IsKeyDown(std::uint16_t virtualKey) {
  // The high bit is the key's state now; the low bit (pressed since the last call) is unreliable.
  return (static_cast<unsigned short>(GetAsyncKeyState(virtualKey)) & 0x8000) != 0;
}

void Pause(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

std::uint64_t Now() {
  return GetTickCount64();
}

bool FolderPath(char16_t* buffer, int folder) {
  // fCreate FALSE: the folder is only looked up, never made.
  return SHGetSpecialFolderPathW(nullptr, reinterpret_cast<wchar_t*>(buffer), folder, FALSE) !=
         FALSE;
}

std::u16string LoadResourceString(unsigned id) {
  // With a buffer size of 0, LoadStringW copies nothing: it stores a read-only pointer to the
  // string inside the loaded resource and returns its whole length, however long a translation
  // makes it. The string there is not NUL-terminated.
  const wchar_t* text = nullptr;
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr)
    return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length));
}

bool FolderExists(std::u16string_view path) {
  const std::wstring text(path.begin(), path.end());
  const DWORD attributes = GetFileAttributesW(text.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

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
      UnhookWindowsHookEx(Hook);
    Hook = nullptr;
  }
  HHOOK Hook;
};

// The guard of one shell call, shared by the hooks of every thread of the process: a hook runs
// on the thread whose window gets the message, and the shell may show its windows on a thread
// of its own. The hooks themselves belong to the call's ShellInputGuard, which removes them when
// it goes; Hooks points at them while the call is guarded.
struct SharedGuard {
  ShellInputFilter ActiveFilter = nullptr; // not null while a shell call is guarded
  ShellWindowGuard State;
  std::vector<InstalledHook>* Hooks = nullptr;
};

SRWLOCK GuardLock = SRWLOCK_INIT;

// Holds GuardLock while it lives. The shared guard is reached only through it, so nothing can
// read or write it without the lock: not a hook, not the TLS callback.
class GuardLocked {
public:
  GuardLocked() { AcquireSRWLockExclusive(&GuardLock); }
  ~GuardLocked() { ReleaseSRWLockExclusive(&GuardLock); }
  GuardLocked(const GuardLocked&) = delete;
  GuardLocked& operator=(const GuardLocked&) = delete;
  SharedGuard& Shared() const {
    static SharedGuard shared;
    return shared;
  }
};

// Whether the event may reach the window; true when no call is guarded (a hook that outlived
// its call by a moment). A press the filter dropped gets the system's default beep, as a click
// outside a modal window does: outside the lock, for the beep is the sound system's business.
bool Admit(ShellWindowEvent::Kind what, std::uint16_t code, bool autoRepeat, bool alt = false,
           bool ctrl = false) {
  bool admitted = true;
  unsigned beeps = 0;
  {
    const GuardLocked locked;
    SharedGuard& shared = locked.Shared();
    if (shared.ActiveFilter == nullptr)
      return true;
    admitted =
        shared.ActiveFilter(shared.State, {what, code, autoRepeat, GetTickCount64(), alt, ctrl,
                                           PendingInputCount(GetStdHandle(STD_INPUT_HANDLE))});
    beeps = shared.State.BeepsDue;
    shared.State.BeepsDue = 0;
  }
  if (beeps != 0)
    MessageBeep(MB_OK);
  return admitted;
}

// HCBT_ACTIVATE: a window of the thread is about to take the keyboard, which is when the user
// first sees it, or sees it again.
LRESULT CALLBACK ActivationHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE)
    Admit(ShellWindowEvent::Kind::Activated, 0, false);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The bits of a key message's lParam, as the keyboard hook gets it: set on a key-up; the key's
// previous state (on a key-down, the keyboard's auto-repeat); and the context code, Alt held.
constexpr ULONG_PTR KeyUpBit = 0x80000000u;
constexpr ULONG_PTR PreviousStateBit = 0x40000000u;
constexpr ULONG_PTR AltDownBit = 0x20000000u;

// Key messages as a message loop takes them from the queue (HC_ACTION; a peek that leaves the
// message there, HC_NOREMOVE, is decided when it is taken). Returning 1 drops the message before
// TranslateMessage or the dialog can act on it. GetKeyState gives Ctrl as the thread's messages
// have it so far, which is the state this message was typed with.
LRESULT CALLBACK KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto flags = static_cast<ULONG_PTR>(lParam);
    const bool up = (flags & KeyUpBit) != 0;
    const bool wasDown = (flags & PreviousStateBit) != 0;
    const bool alt = (flags & AltDownBit) != 0;
    const bool ctrl = (static_cast<unsigned short>(GetKeyState(VK_CONTROL)) & 0x8000) != 0;
    if (!Admit(up ? ShellWindowEvent::Kind::KeyUp : ShellWindowEvent::Kind::KeyDown,
               static_cast<std::uint16_t>(wParam), !up && wasDown, alt, ctrl))
      return 1;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A mouse-button message as a button going down or up, with the button's virtual key; false for
// every other mouse message (moving the pointer is always let through).
bool ButtonOf(WPARAM message, LPARAM lParam, ShellWindowEvent::Kind* what, std::uint16_t* button) {
  switch (message) {
  case WM_LBUTTONDOWN:
  case WM_LBUTTONDBLCLK:
  case WM_NCLBUTTONDOWN:
  case WM_NCLBUTTONDBLCLK:
  case WM_RBUTTONDOWN:
  case WM_RBUTTONDBLCLK:
  case WM_NCRBUTTONDOWN:
  case WM_NCRBUTTONDBLCLK:
  case WM_MBUTTONDOWN:
  case WM_MBUTTONDBLCLK:
  case WM_NCMBUTTONDOWN:
  case WM_NCMBUTTONDBLCLK:
  case WM_XBUTTONDOWN:
  case WM_XBUTTONDBLCLK:
  case WM_NCXBUTTONDOWN:
  case WM_NCXBUTTONDBLCLK:
    *what = ShellWindowEvent::Kind::ButtonDown;
    break;
  case WM_LBUTTONUP:
  case WM_NCLBUTTONUP:
  case WM_RBUTTONUP:
  case WM_NCRBUTTONUP:
  case WM_MBUTTONUP:
  case WM_NCMBUTTONUP:
  case WM_XBUTTONUP:
  case WM_NCXBUTTONUP:
    *what = ShellWindowEvent::Kind::ButtonUp;
    break;
  default:
    return false;
  }
  switch (message) {
  case WM_LBUTTONDOWN:
  case WM_LBUTTONDBLCLK:
  case WM_NCLBUTTONDOWN:
  case WM_NCLBUTTONDBLCLK:
  case WM_LBUTTONUP:
  case WM_NCLBUTTONUP:
    *button = VK_LBUTTON;
    break;
  case WM_RBUTTONDOWN:
  case WM_RBUTTONDBLCLK:
  case WM_NCRBUTTONDOWN:
  case WM_NCRBUTTONDBLCLK:
  case WM_RBUTTONUP:
  case WM_NCRBUTTONUP:
    *button = VK_RBUTTON;
    break;
  case WM_MBUTTONDOWN:
  case WM_MBUTTONDBLCLK:
  case WM_NCMBUTTONDOWN:
  case WM_NCMBUTTONDBLCLK:
  case WM_MBUTTONUP:
  case WM_NCMBUTTONUP:
    *button = VK_MBUTTON;
    break;
  default: {
    // The X buttons say which one in the high word of mouseData.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the hook hands its record over as an LPARAM
    const auto* info = reinterpret_cast<const MOUSEHOOKSTRUCTEX*>(lParam);
    *button = HIWORD(info->mouseData) == XBUTTON2 ? VK_XBUTTON2 : VK_XBUTTON1;
    break;
  }
  }
  return true;
}

LRESULT CALLBACK MouseHook(int code, WPARAM wParam, LPARAM lParam) {
  ShellWindowEvent::Kind what = ShellWindowEvent::Kind::ButtonDown;
  std::uint16_t button = 0;
  if (code == HC_ACTION && ButtonOf(wParam, lParam, &what, &button) && !Admit(what, button, false))
    return 1;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The system error code of a call that just failed; ERROR_HOOK_NOT_INSTALLED when it left none.
DWORD FailedCallError() {
  const DWORD error = GetLastError();
  return error != 0 ? error : ERROR_HOOK_NOT_INSTALLED;
}

// The three hooks for one thread of the process (module NULL: the procedures are this
// executable's own), added to hooks. Returns 0, or the error code of the first hook that could
// not be installed, read at once; those that were installed are kept, to be removed with the
// rest.
DWORD HookThread(std::vector<InstalledHook>& hooks, DWORD thread) {
  constexpr struct {
    int Kind;
    HOOKPROC Procedure;
  } Hooks[] = {{WH_CBT, ActivationHook}, {WH_KEYBOARD, KeyboardHook}, {WH_MOUSE, MouseHook}};
  DWORD error = 0;
  for (const auto& wanted : Hooks) {
    const HHOOK hook = SetWindowsHookExW(wanted.Kind, wanted.Procedure, nullptr, thread);
    if (hook != nullptr)
      hooks.emplace_back(thread, hook);
    else if (error == 0)
      error = FailedCallError();
  }
  return error;
}

// Removes the hooks of one thread.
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

// A thread that takes no hook may have ended meanwhile, or may never have used the window
// manager (Windows may refuse a hook on such a thread): either way it has no window to guard.
bool ThreadCanGoUnguarded(DWORD thread) {
  HANDLE handle = OpenThread(SYNCHRONIZE, FALSE, thread);
  if (handle == nullptr)
    return true; // ended
  const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
  CloseHandle(handle);
  int windows = 0;
  EnumThreadWindows(thread, CountWindow, reinterpret_cast<LPARAM>(&windows));
  return ended || windows == 0;
}

// Hooks the calling thread and every other thread the process has now, into hooks. Under
// GuardLock. Returns 0, or the system error code of the call that failed: a hook of the calling
// thread, the thread list, or a hook of a thread that has windows.
DWORD HookEveryThread(std::vector<InstalledHook>& hooks) {
  const DWORD self = GetCurrentThreadId();
  if (const DWORD error = HookThread(hooks, self); error != 0)
    return error;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return FailedCallError();
  const DWORD process = GetCurrentProcessId();
  DWORD error = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more && error == 0;
       more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
      continue;
    const DWORD refused = HookThread(hooks, entry.th32ThreadID);
    if (refused != 0 && !ThreadCanGoUnguarded(entry.th32ThreadID))
      error = refused;
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return error;
}

// Every thread made while a call is guarded is hooked before it runs any code of its own: the
// loader calls this executable's TLS callback on each new thread first (and once more as it
// ends, when its hooks are removed).
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH)
    return;
  const GuardLocked locked;
  SharedGuard& shared = locked.Shared();
  if (shared.ActiveFilter == nullptr || shared.Hooks == nullptr)
    return;
  if (reason == DLL_THREAD_ATTACH)
    HookThread(*shared.Hooks, GetCurrentThreadId());
  else
    UnhookThread(*shared.Hooks, GetCurrentThreadId());
}

// The hooks for every thread of the process, installed for one shell call. They are this
// object's own, and go with it.
class ShellInputGuard {
public:
  explicit ShellInputGuard(ShellInputFilter filter) {
    const GuardLocked locked;
    SharedGuard& shared = locked.Shared();
    shared.ActiveFilter = filter;
    shared.State = ShellWindowGuard{};
    shared.State.ShownSince = shared.State.QuietSince = GetTickCount64();
    shared.Hooks = &Hooks;
    Error = HookEveryThread(Hooks);
    if (Error != 0)
      Release(shared);
  }
  ~ShellInputGuard() {
    const GuardLocked locked;
    Release(locked.Shared());
  }
  // What the guard saw pressed, and still down: call once the shell's call has returned.
  ShellWindowGuard State() const {
    const GuardLocked locked;
    return locked.Shared().State;
  }
  ShellInputGuard(const ShellInputGuard&) = delete;
  ShellInputGuard& operator=(const ShellInputGuard&) = delete;

  DWORD Error = 0;

private:
  // Under GuardLock: no call is guarded any more, and every hook goes.
  void Release(SharedGuard& shared) {
    shared.ActiveFilter = nullptr;
    shared.Hooks = nullptr;
    Hooks.clear();
  }
  std::vector<InstalledHook> Hooks;
};

// Ctrl+C, Ctrl+Break and the console's closing, while the shell works: a deletion for good that
// is stopped halfway leaves a cache half deleted, so the call runs to its end first. Windows calls
// the handler on a thread of its own.
volatile LONG CallRunning = 0;
volatile LONG InterruptCame = 0;
HANDLE CallDone = nullptr; // set when the call has returned

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (InterlockedCompareExchange(&CallRunning, 0, 0) == 0)
    return FALSE; // no call: the next handler, Windows' own, ends the process as ever
  InterlockedExchange(&InterruptCame, 1);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
    return TRUE; // the caller ends the process once the call has returned
  // Closing the console, logging off, shutting down: the process ends once this returns, and
  // Windows ends it anyway a few seconds after the console has closed. Until then, the call goes
  // on.
  if (CallDone != nullptr)
    WaitForSingleObject(CallDone, INFINITE);
  return FALSE;
}

// The interrupt handler, for one shell call.
class InterruptDeferral {
public:
  InterruptDeferral() {
    if (CallDone == nullptr)
      CallDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (CallDone != nullptr)
      ResetEvent(CallDone);
    InterlockedExchange(&InterruptCame, 0);
    InterlockedExchange(&CallRunning, 1);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }
  ~InterruptDeferral() {
    InterlockedExchange(&CallRunning, 0);
    if (CallDone != nullptr)
      SetEvent(CallDone);
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }
  bool Interrupted() const { return InterlockedCompareExchange(&InterruptCame, 0, 0) != 0; }
  InterruptDeferral(const InterruptDeferral&) = delete;
  InterruptDeferral& operator=(const InterruptDeferral&) = delete;
};

} // namespace

ShellCallResult RunShellFileOperation(ShellFileOperation* operation, ShellInputFilter filter) {
  // Unguarded, the shell's window would take whatever key comes next as its answer, Yes
  // included: better to leave the folder where it is.
  ShellInputGuard guard(filter);
  ShellCallResult result;
  if (guard.Error != 0) {
    result.Guarded = false;
    result.GuardError = guard.Error;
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
    result.Result = SHFileOperationW(&request);
    result.Interrupted = deferral.Interrupted();
  }
  operation->AnyOperationsAborted = request.fAnyOperationsAborted != FALSE;
  const ShellWindowGuard seen = guard.State();
  KeepGuardState(result, seen);
  return result;
}

std::u16string ModuleFileName() {
  // Long-path aware: GetModuleFileNameW truncates silently, so grow until the path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return u"KelvaneTempClear.exe";
    if (length < path.size() || path.size() >= 32768) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return std::u16string(path.begin(), path.end());
}

void EndProcess(int exitCode) {
  ExitProcess(static_cast<UINT>(exitCode));
}

} // namespace Platform

// The TLS callback goes into the executable's TLS directory: the CRT's .CRT$XL* sections, between
// its own start and end markers, are the list of callbacks the loader calls.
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
