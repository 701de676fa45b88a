// The platform seam on Win32, built for Windows and run under Wine: the system calls whose
// failure, or whose answer, changes what a user sees are replaced through the table of calls
// (Platform::Calls) by stand-ins that give what a case names, and record what they were asked.
// Each case starts from the system's own table, and puts it back.
#include "Syscalls-win32.h"

#include "Platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// What the stand-ins give and what they were asked; reset for every case.
struct System {
  DWORD LastError = 0;
  DWORD Attributes = INVALID_FILE_ATTRIBUTES;
  DWORD AttributesError = 0;
  HRESULT BinResult = S_OK;
  // Signed, as the shell's own field is, so that a case can give a negative count.
  __int64 BinItems = 0;
  BOOL ReadResult = TRUE;
  DWORD ReadCount = 1;
  INPUT_RECORD Record{};
  BOOL PeekResult = TRUE;
  BOOL CountResult = TRUE;
  DWORD Pending = 0;
  int Flushes = 0;
  std::vector<int> KeysDown;
  bool CapsToggled = false;
  int ToUnicodeResult = 1;
  WCHAR Typed = L'y';
  std::vector<BYTE> StateSeen; // the keyboard state ToUnicode was given
  BOOL FolderResult = TRUE;
  std::wstring FolderText = L"C:\\ProgramData";
  int StringLength = 0;
  const wchar_t* StringText = nullptr;
  std::vector<DWORD> Writes;     // the size of each write asked for
  // The default sets no limit in practice; 0 makes a write that succeeds and yet writes nothing.
  DWORD WriteLimit = 0xFFFFFFFF; // written at most this much a call
  HANDLE StandardHandle = reinterpret_cast<HANDLE>(0x44);
  std::wstring ModulePath = L"C:\\Tools\\KelvaneTempClear.exe";
};
System World;

void WINAPI StandInSetLastError(DWORD error) {
  World.LastError = error;
}
DWORD WINAPI StandInGetLastError() {
  return World.LastError;
}
DWORD WINAPI StandInGetFileAttributes(LPCWSTR) {
  // Set on success too, so a row that gives real attributes sets the error to 0 beside them.
  World.LastError = World.AttributesError;
  return World.Attributes;
}
HRESULT WINAPI StandInQueryRecycleBin(LPCWSTR, LPSHQUERYRBINFO info) {
  // On failure the caller's structure is left as it was, so a count taken from it would not be the
  // shell's.
  if (SUCCEEDED(World.BinResult))
    info->i64NumItems = World.BinItems;
  return World.BinResult;
}
// The record is written even when the read fails, with a count of 0. A caller that used it without
// looking at the result would see the key of the case.
BOOL WINAPI StandInReadConsoleInput(HANDLE, PINPUT_RECORD record, DWORD, LPDWORD read) {
  *record = World.Record;
  *read = World.ReadResult ? World.ReadCount : 0;
  return World.ReadResult;
}
// No record is ever reported; only the success of the call varies, which is all the discard test
// needs.
BOOL WINAPI StandInPeekConsoleInput(HANDLE, PINPUT_RECORD, DWORD, LPDWORD peeked) {
  *peeked = 0;
  return World.PeekResult;
}
BOOL WINAPI StandInConsoleEvents(HANDLE, LPDWORD pending) {
  *pending = World.CountResult ? World.Pending : 0;
  return World.CountResult;
}
BOOL WINAPI StandInFlush(HANDLE) {
  // Pending is left alone: a case that wants an empty queue after a flush has to set it to 0
  // itself.
  ++World.Flushes;
  return TRUE;
}
SHORT WINAPI StandInAsyncKeyState(int key) {
  // The high bit of the result says that the key is down now. A key counts as down only if its own
  // code is listed, so a left Ctrl needs both VK_CONTROL and VK_LCONTROL.
  for (int down : World.KeysDown)
    if (down == key)
      return static_cast<SHORT>(0x8000);
  return 0;
}
SHORT WINAPI StandInKeyState(int key) {
  // The low bit is the toggle state. Every other key gives 0 here, so modifiers can be seen only
  // through GetAsyncKeyState.
  return key == VK_CAPITAL && World.CapsToggled ? 1 : 0;
}
UINT WINAPI StandInMapVirtualKey(UINT key, UINT) {
  // The offset keeps the scan code apart from the virtual key: 'Y' is 0x59 and gives 0x159, so a
  // record holding 0x59 as its scan code would show that the mapping was skipped.
  return key + 0x100;
}
int WINAPI StandInToUnicode(UINT, UINT, const BYTE* state, LPWSTR typed, int, UINT) {
  // Copied, because the caller's array need not outlive the call; the keyboard state is 256 bytes,
  // one for each virtual key.
  World.StateSeen.assign(state, state + 256);
  // Written whatever the result is, so a caller that took the character without checking for a
  // result of 1 would get a 'y' from a dead key.
  typed[0] = World.Typed;
  return World.ToUnicodeResult;
}
BOOL WINAPI StandInFolderPath(HWND, LPWSTR buffer, int, BOOL) {
  // copy adds no terminator, hence the next line. The buffer's size is not passed in, so
  // FolderText must fit the caller's buffer with its NUL. The path is written even when
  // FolderResult is FALSE.
  World.FolderText.copy(buffer, World.FolderText.size());
  buffer[World.FolderText.size()] = L'\0';
  return World.FolderResult;
}
int WINAPI StandInLoadString(HINSTANCE, UINT, LPWSTR buffer, int size) {
  // With a size of 0, LoadStringW treats the buffer as the place for a pointer to the resource's
  // own text and returns its length; that text need not end in a NUL. With another size nothing is
  // written here.
  if (size == 0)
    *reinterpret_cast<const wchar_t**>(buffer) = World.StringText;
  return World.StringLength;
}
BOOL WINAPI StandInWriteFile(HANDLE, LPCVOID, DWORD size, LPDWORD written, LPOVERLAPPED) {
  // Records what was asked for, not what was written, so the list shows where each retry started.
  World.Writes.push_back(size);
  *written = size < World.WriteLimit ? size : World.WriteLimit;
  return TRUE;
}
HANDLE WINAPI StandInStdHandle(DWORD) {
  return World.StandardHandle;
}
DWORD WINAPI StandInModuleFileName(HMODULE, LPWSTR buffer, DWORD size) {
  // A return of 0 is how the call reports failure.
  if (World.ModulePath.empty())
    return 0;
  const DWORD length = static_cast<DWORD>(World.ModulePath.size());
  const DWORD copied = length < size ? length : size;
  World.ModulePath.copy(buffer, copied);
  // The terminator is added only when there is room. A path of 29 characters in a buffer of 29 is
  // returned without one and with 29, the same answer as for a path that was cut, so the caller
  // has to try a larger buffer.
  if (copied < size)
    buffer[copied] = L'\0';
  return copied; // as Windows: the buffer's size when the path was cut short
}

class PlatformWin32Test : public ::testing::Test {
protected:
  void SetUp() override {
    // Runs once for each test, not for each row of a table: a test that loops over rows must set
    // again every field that its rows change.
    World = System();
    Platform::Syscalls& calls = Platform::Calls;
    // Must come before the replacements, which it would otherwise overwrite. Calls not replaced
    // below still go to the real system.
    calls = Platform::SystemCalls;
    calls.SetLastError = StandInSetLastError;
    calls.GetLastError = StandInGetLastError;
    calls.GetFileAttributesW = StandInGetFileAttributes;
    calls.SHQueryRecycleBinW = StandInQueryRecycleBin;
    calls.ReadConsoleInputW = StandInReadConsoleInput;
    calls.PeekConsoleInputW = StandInPeekConsoleInput;
    calls.GetNumberOfConsoleInputEvents = StandInConsoleEvents;
    calls.FlushConsoleInputBuffer = StandInFlush;
    calls.GetAsyncKeyState = StandInAsyncKeyState;
    calls.GetKeyState = StandInKeyState;
    calls.MapVirtualKeyW = StandInMapVirtualKey;
    calls.ToUnicode = StandInToUnicode;
    calls.SHGetSpecialFolderPathW = StandInFolderPath;
    calls.LoadStringW = StandInLoadString;
    calls.WriteFile = StandInWriteFile;
    calls.GetStdHandle = StandInStdHandle;
    calls.GetModuleFileNameW = StandInModuleFileName;
  }
  void TearDown() override { Platform::Calls = Platform::SystemCalls; }
};

// Only a path that is not there is missing: any other error leaves the cache to the shell, which
// reports it.
TEST_F(PlatformWin32Test, AFolderIsMissingOnlyWhenItOrItsParentIsNotFound) {
  struct Case {
    const char* Name;
    DWORD Attributes;
    DWORD Error;
    bool Missing;
  };
  const Case Cases[] = {
      {"there", FILE_ATTRIBUTE_DIRECTORY, 0, false},
      {"not found", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, true},
      {"its parent not found (the vendor folder)", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND,
       true},
      {"access denied", INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED, false},
      {"in use", INVALID_FILE_ATTRIBUTES, ERROR_SHARING_VIOLATION, false},
      {"a bad name", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME, false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    World.Attributes = c.Attributes;
    World.AttributesError = c.Error;
    EXPECT_EQ(Platform::FolderIsMissing(u"C:\\ProgramData\\Brindlewood\\Kelvane\\Cache"),
              c.Missing);
  }
}

TEST_F(PlatformWin32Test, TheRecycleBinsCountFailsWhenTheShellCannotGiveIt) {
  std::uint64_t items = 99;
  World.BinItems = 4;
  EXPECT_TRUE(Platform::RecycleBinItems(u"C:\\ProgramData", &items));
  EXPECT_EQ(items, 4u);
  World.BinResult = E_FAIL;
  items = 99;
  EXPECT_FALSE(Platform::RecycleBinItems(u"C:\\ProgramData", &items));
  EXPECT_EQ(items, 99u) << "a failed count leaves the caller's value";
  World.BinResult = S_OK;
  // The query succeeds, but a negative count is no count: turned into the unsigned result, -1
  // would read as 18446744073709551615 items.
  World.BinItems = -1;
  EXPECT_FALSE(Platform::RecycleBinItems(u"C:\\ProgramData", &items));
}

TEST_F(PlatformWin32Test, AConsoleRecordIsCopiedFieldByFieldAndAFailedReadGivesNone) {
  World.Record.EventType = KEY_EVENT;
  // The fields get different values, so that two of them swapped in the copy would show.
  KEY_EVENT_RECORD& key = World.Record.Event.KeyEvent;
  key.bKeyDown = TRUE;
  key.wRepeatCount = 3;
  key.wVirtualKeyCode = 'Y';
  key.wVirtualScanCode = 0x15;
  key.uChar.UnicodeChar = L'Y';
  key.dwControlKeyState = SHIFT_PRESSED | NUMLOCK_ON;
  Platform::InputRecord record;
  std::uint32_t count = 0;
  ASSERT_TRUE(Platform::ReadInputRecord(Platform::InvalidHandle(), &record, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(record.EventType, Platform::EventType::Key);
  EXPECT_TRUE(record.KeyDown);
  EXPECT_EQ(record.RepeatCount, 3u);
  EXPECT_EQ(record.VirtualKeyCode, 'Y');
  EXPECT_EQ(record.VirtualScanCode, 0x15u);
  EXPECT_EQ(record.UnicodeChar, u'Y');
  EXPECT_EQ(record.ControlKeyState, Platform::ControlKey::Shift | Platform::ControlKey::NumLock);

  World.ReadResult = FALSE;
  EXPECT_FALSE(Platform::ReadInputRecord(Platform::InvalidHandle(), &record, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(record.VirtualKeyCode, 0u) << "no key is read from a failed read";
  EXPECT_FALSE(record.KeyDown);

  World.ReadResult = TRUE;
  // Only the type changes: the event union still holds the Y key's bytes, which must not be copied
  // out as key fields.
  World.Record.EventType = FOCUS_EVENT;
  ASSERT_TRUE(Platform::ReadInputRecord(Platform::InvalidHandle(), &record, &count));
  EXPECT_EQ(record.EventType, Platform::EventType::Focus);
  EXPECT_EQ(record.VirtualKeyCode, 0u) << "only a key record has key fields";
}

// The discard peeks first (Wine's terminal needs the look), then flushes what is pending: a
// failed peek still discards, and a count that fails discards nothing.
TEST_F(PlatformWin32Test, TheDiscardFlushesWhatIsPendingWhateverThePeekSaid) {
  World.Pending = 3;
  World.PeekResult = FALSE;
  EXPECT_EQ(Platform::DiscardInput(Platform::InvalidHandle()), 3u);
  EXPECT_EQ(World.Flushes, 1);
  // Pending is still 3, but the failed count reports 0, so the number of flushes stays at 1.
  World.CountResult = FALSE;
  EXPECT_EQ(Platform::DiscardInput(Platform::InvalidHandle()), 0u);
  EXPECT_EQ(World.Flushes, 1);
  EXPECT_EQ(Platform::PendingInputCount(Platform::InvalidHandle()), 0u);
  World.CountResult = TRUE;
  World.Pending = 0;
  EXPECT_EQ(Platform::DiscardInput(Platform::InvalidHandle()), 0u);
  EXPECT_EQ(World.Flushes, 1) << "nothing pending, nothing flushed";
}

// A press made up from the key state: the modifiers down now, as the console would have given
// them, and the character the layout types with them.
TEST_F(PlatformWin32Test, AMadeUpPressHasTheModifiersDownNowAndItsKeysCharacter) {
  struct Case {
    const char* Name;
    std::vector<int> Down;
    bool Caps;
    int ToUnicode;
    // The expected state. Ctrl or Alt reported without a side is expected as the left one, and
    // AltGr as right Alt with left Ctrl.
    std::uint32_t State;
    char16_t Char;
  };
  namespace CK = Platform::ControlKey;
  const Case Cases[] = {
      {"no modifier", {}, false, 1, 0, u'y'},
      {"Shift", {VK_SHIFT, VK_LSHIFT}, false, 1, CK::Shift, u'y'},
      {"left Ctrl", {VK_CONTROL, VK_LCONTROL}, false, 1, CK::LeftCtrl, u'y'},
      {"right Ctrl", {VK_CONTROL, VK_RCONTROL}, false, 1, CK::RightCtrl, u'y'},
      {"Ctrl with no side", {VK_CONTROL}, false, 1, CK::LeftCtrl, u'y'},
      {"right Alt (AltGr: Ctrl and Alt)",
       {VK_MENU, VK_RMENU, VK_CONTROL, VK_LCONTROL},
       false,
       1,
       CK::RightAlt | CK::LeftCtrl,
       u'y'},
      {"Alt with no side", {VK_MENU}, false, 1, CK::LeftAlt, u'y'},
      {"Caps Lock on", {}, true, 1, CK::CapsLock, u'y'},
      {"a dead key: no character", {}, false, -1, 0, 0},
      {"two characters: none of them", {}, false, 2, 0, 0},
      {"no character at all", {}, false, 0, 0, 0},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    World.KeysDown = c.Down;
    World.KeysDown.push_back('Y'); // the key itself, down, is no modifier
    World.CapsToggled = c.Caps;
    World.ToUnicodeResult = c.ToUnicode;
    const Platform::InputRecord record = Platform::MadeUpKeyDown('Y');
    EXPECT_EQ(record.EventType, Platform::EventType::Key);
    EXPECT_TRUE(record.KeyDown);
    EXPECT_EQ(record.RepeatCount, 1u);
    EXPECT_EQ(record.VirtualKeyCode, 'Y');
    EXPECT_EQ(record.VirtualScanCode, 'Y' + 0x100u);
    EXPECT_EQ(record.ControlKeyState, c.State);
    EXPECT_EQ(record.UnicodeChar, c.Char);
    // An ASSERT, because the checks below index the vector, which is empty until ToUnicode has
    // been called.
    ASSERT_EQ(World.StateSeen.size(), 256u);
    EXPECT_EQ(World.StateSeen['Y'], 0) << "only the modifiers and Caps Lock are in the state";
    EXPECT_EQ(World.StateSeen[VK_CAPITAL], c.Caps ? 1 : 0);
  }
}

TEST_F(PlatformWin32Test, TheDataFolderAndAStringThatCannotBeFoundSayNotFound) {
  char16_t buffer[Platform::FolderPathBufferSize] = {};
  EXPECT_TRUE(Platform::FolderPath(buffer, Platform::FolderCommonAppData));
  EXPECT_EQ(std::u16string(buffer), u"C:\\ProgramData");
  World.FolderResult = FALSE; // Wine may write a path and still fail
  EXPECT_FALSE(Platform::FolderPath(buffer, Platform::FolderCommonAppData));

  static const wchar_t Resource[] = L"Temporary Dreamsxyz"; // not NUL-terminated where it ends
  World.StringText = Resource;
  // Exactly the length of "Temporary Dreams"; the "xyz" after it would appear in the result if the
  // text were read up to its NUL.
  World.StringLength = 16;
  EXPECT_EQ(Platform::LoadResourceString(1), u"Temporary Dreams");
  World.StringLength = 0;
  EXPECT_EQ(Platform::LoadResourceString(1), u"");
  World.StringLength = 5;
  // A length with no text behind it must give an empty string, without the pointer being read.
  World.StringText = nullptr;
  EXPECT_EQ(Platform::LoadResourceString(1), u"");
}

// A write that the system says wrote nothing, without an error, must not spin: it fails with
// ERROR_WRITE_FAULT. A short write goes on from where it stopped.
TEST_F(PlatformWin32Test, AWriteGoesOnAfterAShortWriteAndFailsOnANullOne) {
  World.WriteLimit = 4;
  EXPECT_TRUE(Platform::WriteBytes(Platform::InvalidHandle(), "0123456789", 10));
  // With 4 bytes at most a call, 10 are asked for and 4 written, then 6 and 4, then the last 2.
  EXPECT_EQ(World.Writes, (std::vector<DWORD>{10, 6, 2}));
  World.Writes.clear();
  World.WriteLimit = 0;
  EXPECT_FALSE(Platform::WriteBytes(Platform::InvalidHandle(), "0123", 4));
  EXPECT_EQ(World.Writes.size(), 1u);
  EXPECT_EQ(Platform::LastError(), static_cast<std::uint32_t>(ERROR_WRITE_FAULT));
}

TEST_F(PlatformWin32Test, AStreamThatIsNotThereIsAnInvalidHandle) {
  EXPECT_EQ(Platform::StandardHandle(Platform::StandardStream::Input), World.StandardHandle);
  World.StandardHandle = nullptr; // started without that stream at all
  EXPECT_EQ(Platform::StandardHandle(Platform::StandardStream::Input), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Platform::LastError(), static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
}

TEST_F(PlatformWin32Test, TheModulesPathIsReadWholeHoweverLong) {
  EXPECT_EQ(Platform::ModuleFileName(), u"C:\\Tools\\KelvaneTempClear.exe");
  // 3 + 600 + 21 = 624 characters, well over MAX_PATH (260), so a single read into a buffer of
  // that size would be cut short.
  World.ModulePath = L"C:\\" + std::wstring(600, L'd') + L"\\KelvaneTempClear.exe";
  const std::u16string path = Platform::ModuleFileName();
  EXPECT_EQ(path.size(), World.ModulePath.size());
  // The file name is the last 20 characters, so the end of the path is checked as well as its
  // length.
  EXPECT_EQ(path.substr(path.size() - 20), u"KelvaneTempClear.exe");
  World.ModulePath.clear();
  EXPECT_EQ(Platform::ModuleFileName(), u"KelvaneTempClear.exe") << "a fallback, not an empty name";
}

} // namespace
