// The platform seam on Win32: thin calls into the console API, the shell's folders and the string
// table, each through the table of system calls (Calls). The guarded shell call, a subsystem of
// its own, is in ShellWindowHooks-win32.cpp.
#include "Syscalls-win32.h"

#include "Platform.h"

#include <cstdlib>
#include <string>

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
static_assert(static_cast<DWORD>(Platform::InterruptExitCode) == STATUS_CONTROL_C_EXIT);

namespace Platform {

namespace {

std::string ToCodePage(UINT codePage, std::u16string_view text) {
  if (text.empty())
    return {};
  const int length = static_cast<int>(text.size());
  const int size = Calls.WideCharToMultiByte(codePage, 0, Wide(text.data()), length, nullptr, 0,
                                             nullptr, nullptr);
  if (size <= 0)
    return std::string(text.size(), '?');
  std::string bytes(static_cast<std::size_t>(size), '\0');
  Calls.WideCharToMultiByte(codePage, 0, Wide(text.data()), length, bytes.data(), size, nullptr,
                            nullptr);
  return bytes;
}

} // namespace

Handle StandardHandle(StandardStream stream) {
  DWORD id = stream == StandardStream::Input    ? STD_INPUT_HANDLE
             : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                : STD_ERROR_HANDLE;
  HANDLE handle = Calls.GetStdHandle(id);
  if (handle == nullptr) {
    // A process started without that stream at all: nothing can be read or written there.
    Calls.SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

Handle InvalidHandle() {
  return INVALID_HANDLE_VALUE;
}

std::uint32_t LastError() {
  return Calls.GetLastError();
}

bool IsCharacterDevice(Handle handle) {
  return Calls.GetFileType(handle) == FILE_TYPE_CHAR;
}

bool WriteBytes(Handle handle, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!Calls.WriteFile(handle, data, chunk, &written, nullptr))
      return false;
    if (written == 0) {
      Calls.SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// The ANSI and OEM code pages usually differ, so the two results are not interchangeable: 'é' is
// 0xE9 in code page 1252 but 0x82 in 850.
std::string ToAnsiCodePage(std::u16string_view text) {
  return ToCodePage(CP_ACP, text);
}

std::string ToOemCodePage(std::u16string_view text) {
  return ToCodePage(CP_OEMCP, text);
}

bool ScreenBufferAttributes(Handle output, std::uint16_t* attributes) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ZeroMemory(&info, sizeof(info));
  if (!Calls.GetConsoleScreenBufferInfo(output, &info))
    return false;
  *attributes = info.wAttributes;
  return true;
}

bool SetTextAttribute(Handle output, std::uint16_t attribute) {
  return Calls.SetConsoleTextAttribute(output, attribute) != FALSE;
}

bool GetInputMode(Handle input, std::uint32_t* mode) {
  DWORD value = 0;
  const bool ok = Calls.GetConsoleMode(input, &value) != FALSE;
  *mode = value;
  return ok;
}

bool SetInputMode(Handle input, std::uint32_t mode) {
  return Calls.SetConsoleMode(input, mode) != FALSE;
}

bool ReadInputRecord(Handle input, InputRecord* record, std::uint32_t* count) {
  INPUT_RECORD raw;
  ZeroMemory(&raw, sizeof(raw));
  DWORD read = 0;
  const bool ok = Calls.ReadConsoleInputW(input, &raw, 1, &read) != FALSE;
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
  Calls.PeekConsoleInputW(input, &record, 1, &peeked);
  DWORD pending = 0;
  if (!Calls.GetNumberOfConsoleInputEvents(input, &pending) || pending == 0)
    return 0;
  Calls.FlushConsoleInputBuffer(input);
  return pending;
}

std::uint32_t PendingInputCount(Handle input) {
  DWORD pending = 0;
  if (!Calls.GetNumberOfConsoleInputEvents(input, &pending))
    return 0;
  return pending;
}

bool IsKeyDown(std::uint16_t virtualKey) {
  // The high bit is the key's state now; the low bit (pressed since the last call) is unreliable.
  return (static_cast<unsigned short>(Calls.GetAsyncKeyState(virtualKey)) & 0x8000) != 0;
}

InputRecord MadeUpKeyDown(std::uint16_t virtualKey) {
  InputRecord record;
  record.EventType = KEY_EVENT;
  record.KeyDown = true;
  record.RepeatCount = 1;
  record.VirtualKeyCode = virtualKey;
  const UINT scanCode = Calls.MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  record.VirtualScanCode = static_cast<std::uint16_t>(scanCode);
  // The keyboard state ToUnicode types with: the modifiers down now, and Caps Lock's toggle.
  BYTE state[256] = {};
  constexpr BYTE Down = 0x80, Toggled = 0x01;
  for (std::uint16_t key : {VK_SHIFT, VK_LSHIFT, VK_RSHIFT, VK_CONTROL, VK_LCONTROL, VK_RCONTROL,
                            VK_MENU, VK_LMENU, VK_RMENU})
    state[key] = IsKeyDown(key) ? Down : 0;
  state[VK_CAPITAL] = (Calls.GetKeyState(VK_CAPITAL) & 1) != 0 ? Toggled : 0;
  if (state[VK_SHIFT] != 0)
    record.ControlKeyState |= SHIFT_PRESSED;
  if (state[VK_LCONTROL] != 0 || (state[VK_CONTROL] != 0 && state[VK_RCONTROL] == 0))
    record.ControlKeyState |= LEFT_CTRL_PRESSED;
  if (state[VK_RCONTROL] != 0)
    record.ControlKeyState |= RIGHT_CTRL_PRESSED;
  if (state[VK_LMENU] != 0 || (state[VK_MENU] != 0 && state[VK_RMENU] == 0))
    record.ControlKeyState |= LEFT_ALT_PRESSED;
  if (state[VK_RMENU] != 0)
    record.ControlKeyState |= RIGHT_ALT_PRESSED;
  if (state[VK_CAPITAL] != 0)
    record.ControlKeyState |= CAPSLOCK_ON;
  // Flag 4: the keyboard's dead-key state is left as it is (Windows 10 1607 and later; earlier
  // versions ignore it).
  WCHAR typed[4] = {};
  constexpr UINT KeepKeyboardState = 4;
  if (Calls.ToUnicode(virtualKey, scanCode, state, typed, 4, KeepKeyboardState) == 1)
    record.UnicodeChar = static_cast<char16_t>(typed[0]);
  return record;
}

void Pause(std::uint32_t milliseconds) {
  Calls.Sleep(milliseconds);
}

std::uint64_t Now() {
  return Calls.GetTickCount64();
}

bool FolderPath(char16_t* buffer, int folder) {
  // fCreate FALSE: the folder is only looked up, never made.
  return Calls.SHGetSpecialFolderPathW(nullptr, reinterpret_cast<wchar_t*>(buffer), folder,
                                       FALSE) != FALSE;
}

std::u16string LoadResourceString(unsigned id) {
  // With a buffer size of 0, LoadStringW copies nothing: it stores a read-only pointer to the
  // string inside the loaded resource and returns its whole length, however long a translation
  // makes it. The string there is not NUL-terminated.
  const wchar_t* text = nullptr;
  const int length =
      Calls.LoadStringW(Calls.GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr)
    return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length));
}

bool FolderIsMissing(std::u16string_view path) {
  const std::wstring text(path.begin(), path.end());
  if (Calls.GetFileAttributesW(text.c_str()) != INVALID_FILE_ATTRIBUTES)
    return false;
  const DWORD error = Calls.GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool RecycleBinItems(std::u16string_view path, std::uint64_t* items) {
  const std::wstring text(path.begin(), path.end());
  SHQUERYRBINFO info;
  ZeroMemory(&info, sizeof(info));
  info.cbSize = sizeof(info);
  if (FAILED(Calls.SHQueryRecycleBinW(text.c_str(), &info)) || info.i64NumItems < 0)
    return false;
  *items = static_cast<std::uint64_t>(info.i64NumItems);
  return true;
}

namespace {

// Releases a COM interface when it goes.
template <typename Interface>
struct Released {
  Interface* Pointer = nullptr;
  Released() = default;
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  ~Released() {
    if (Pointer != nullptr)
      Pointer->Release();
  }
};

// Frees an item identifier list the shell allocated, when it goes.
struct FreedItem {
  LPITEMIDLIST Pointer = nullptr;
  FreedItem() = default;
  FreedItem(const FreedItem&) = delete;
  FreedItem& operator=(const FreedItem&) = delete;
  ~FreedItem() { Calls.CoTaskMemFree(Pointer); }
};

// A STRRET's text, whichever of its three forms the folder chose; a wide string it allocated is
// freed here.
std::wstring TextOf(STRRET& text, LPCITEMIDLIST item) {
  std::wstring out;
  const char* narrow = nullptr;
  if (text.uType == STRRET_WSTR) {
    if (text.pOleStr != nullptr)
      out = text.pOleStr;
    Calls.CoTaskMemFree(text.pOleStr);
    return out;
  }
  if (text.uType == STRRET_CSTR)
    narrow = text.cStr;
  else if (text.uType == STRRET_OFFSET && item != nullptr)
    narrow = reinterpret_cast<const char*>(item) + text.uOffset;
  if (narrow == nullptr)
    return out;
  const int length = Calls.MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
  if (length > 1) {
    out.resize(static_cast<std::size_t>(length));
    Calls.MultiByteToWideChar(CP_ACP, 0, narrow, -1, out.data(), length);
    out.resize(static_cast<std::size_t>(length - 1));
  }
  return out;
}

// Paths compared as the file system compares them: without regard to case.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  return Calls.CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The property of a Recycle Bin item that holds the folder it was deleted from
// (PSGUID_DISPLACED, PID_DISPLACED_FROM).
constexpr GUID DisplacedProperties = {
    0x9B174B33, 0x40FF, 0x11D2, {0xA2, 0x7E, 0x00, 0xC0, 0x4F, 0xC3, 0x08, 0x71}};
constexpr DWORD DisplacedFrom = 2;

// The count of the Recycle Bin's items that came from path, in a COM apartment of the caller's.
bool CountItemsFrom(const std::wstring& path, std::uint64_t* items) {
  Released<IShellFolder> desktop;
  FreedItem binItem;
  Released<IShellFolder2> bin;
  Released<IEnumIDList> list;
  if (FAILED(Calls.SHGetDesktopFolder(&desktop.Pointer)) ||
      FAILED(Calls.SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &binItem.Pointer)) ||
      FAILED(desktop.Pointer->BindToObject(binItem.Pointer, nullptr, IID_IShellFolder2,
                                           reinterpret_cast<void**>(&bin.Pointer))))
    return false;
  // The column of the folder each item was deleted from: Windows and Wine both put it second,
  // but the folder says which it is. Wine has no GetDetailsEx for the bin, so the column's text
  // is read, as Explorer shows it.
  UINT fromColumn = 0;
  for (;; ++fromColumn) {
    SHCOLUMNID column;
    if (bin.Pointer->MapColumnToSCID(fromColumn, &column) != S_OK)
      return false;
    if (IsEqualGUID(column.fmtid, DisplacedProperties) && column.pid == DisplacedFrom)
      break;
  }
  if (bin.Pointer->EnumObjects(nullptr,
                               SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN,
                               &list.Pointer) != S_OK ||
      list.Pointer == nullptr)
    return false;
  const std::size_t slash = path.find_last_of(L'\\');
  const std::wstring parent = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
  const std::wstring name = path.substr(slash + 1);
  std::uint64_t count = 0;
  for (;;) {
    FreedItem item;
    ULONG fetched = 0;
    if (list.Pointer->Next(1, &item.Pointer, &fetched) != S_OK || fetched == 0)
      break;
    SHELLDETAILS from;
    STRRET itemName;
    if (FAILED(bin.Pointer->GetDetailsOf(item.Pointer, fromColumn, &from)))
      continue;
    const std::wstring location = TextOf(from.str, item.Pointer);
    // The cache itself, deleted from its parent folder; or something that was inside it, deleted
    // on its own (a recycle that stopped partway).
    bool fromCache = SamePath(location, path) ||
                     (location.size() > path.size() && location[path.size()] == L'\\' &&
                      SamePath(location.substr(0, path.size()), path));
    if (!fromCache && SamePath(location, parent) &&
        SUCCEEDED(bin.Pointer->GetDisplayNameOf(item.Pointer, SHGDN_INFOLDER, &itemName)))
      fromCache = SamePath(TextOf(itemName, item.Pointer), name);
    if (fromCache)
      ++count;
  }
  *items = count;
  return true;
}

} // namespace

bool RecycleBinItemsFrom(std::u16string_view path, std::uint64_t* items) {
  // The shell's folders are COM objects, and want a single-threaded apartment. A thread already
  // in another apartment (not this program's) is used as it is.
  const HRESULT apartment = Calls.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool counted = CountItemsFrom(std::wstring(path.begin(), path.end()), items);
  if (SUCCEEDED(apartment))
    Calls.CoUninitialize();
  return counted;
}

std::u16string ModuleFileName() {
  // Long-path aware: GetModuleFileNameW truncates silently, so grow until the path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        Calls.GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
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

namespace {

BOOL WINAPI EndOnInterruptHandler(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
    return FALSE;
  // Every output statement has been flushed: there is nothing to write out first.
  Calls.ExitProcess(static_cast<UINT>(InterruptExitCode));
  return TRUE; // only a test's stand-in returns
}

} // namespace

void EndOnInterrupt() {
  Calls.SetConsoleCtrlHandler(EndOnInterruptHandler, TRUE);
}

void EndProcess(int exitCode) {
  Calls.ExitProcess(static_cast<UINT>(exitCode));
  std::abort(); // only a test's stand-in returns, and the process may not go on
}

} // namespace Platform
