// The platform seam: every call the utility makes into the operating system goes through the
// functions declared here. The build links one implementation of them: the Win32 one
// (Platform-win32.cpp, with the guarded shell call in ShellWindowHooks-win32.cpp, both through
// the table of system calls in Syscalls-win32.h) for the real program, its helpers and the
// Windows-built tests; the fake (tests/fake/, one file a model) for
// the unit tests, the fuzz targets and the host key sweep.
//
// The types below are portable mirrors of the Win32 records the program uses (INPUT_RECORD with
// its KEY_EVENT_RECORD, SHFILEOPSTRUCTW). The Win32 side copies them field by field
// (INPUT_RECORD in Platform-win32.cpp, SHFILEOPSTRUCTW in ShellWindowHooks-win32.cpp) and
// Platform-win32.cpp checks every constant below against the SDK's headers at compile time
// (InterruptExitCode included), so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

// An opaque operating-system handle (a HANDLE on Windows).
using Handle = void*;

enum class StandardStream { Input, Output, Error };

// Event types of an input record (INPUT_RECORD::EventType).
namespace EventType {
constexpr std::uint16_t Key = 0x0001;
constexpr std::uint16_t Mouse = 0x0002;
constexpr std::uint16_t WindowBufferSize = 0x0004;
constexpr std::uint16_t Menu = 0x0008;
constexpr std::uint16_t Focus = 0x0010;
} // namespace EventType

// Bits of a key event's control-key state (KEY_EVENT_RECORD::dwControlKeyState).
namespace ControlKey {
constexpr std::uint32_t RightAlt = 0x0001;
constexpr std::uint32_t LeftAlt = 0x0002;
constexpr std::uint32_t RightCtrl = 0x0004;
constexpr std::uint32_t LeftCtrl = 0x0008;
constexpr std::uint32_t Shift = 0x0010;
constexpr std::uint32_t NumLock = 0x0020;
constexpr std::uint32_t ScrollLock = 0x0040;
constexpr std::uint32_t CapsLock = 0x0080;
constexpr std::uint32_t EnhancedKey = 0x0100;
} // namespace ControlKey

// Virtual-key codes (KEY_EVENT_RECORD::wVirtualKeyCode) the code and its tests name. Letter and
// digit keys are their upper-case ASCII codes: 'A', '1'.
namespace VirtualKey {
constexpr std::uint16_t LButton = 0x01; // the mouse buttons have virtual keys too
constexpr std::uint16_t RButton = 0x02;
constexpr std::uint16_t MButton = 0x04;
constexpr std::uint16_t XButton1 = 0x05;
constexpr std::uint16_t XButton2 = 0x06;
constexpr std::uint16_t Back = 0x08;
constexpr std::uint16_t Tab = 0x09;
constexpr std::uint16_t Return = 0x0D;
constexpr std::uint16_t Shift = 0x10;
constexpr std::uint16_t Control = 0x11;
constexpr std::uint16_t Menu = 0x12;
constexpr std::uint16_t Capital = 0x14;
constexpr std::uint16_t Escape = 0x1B;
constexpr std::uint16_t Space = 0x20;
constexpr std::uint16_t Prior = 0x21;
constexpr std::uint16_t Next = 0x22;
constexpr std::uint16_t End = 0x23;
constexpr std::uint16_t Home = 0x24;
constexpr std::uint16_t Left = 0x25;
constexpr std::uint16_t Up = 0x26;
constexpr std::uint16_t Right = 0x27;
constexpr std::uint16_t Down = 0x28;
constexpr std::uint16_t Insert = 0x2D;
constexpr std::uint16_t Delete = 0x2E;
constexpr std::uint16_t LWin = 0x5B;
constexpr std::uint16_t RWin = 0x5C;
constexpr std::uint16_t Numpad0 = 0x60;
constexpr std::uint16_t Numpad1 = 0x61;
constexpr std::uint16_t Numpad2 = 0x62;
constexpr std::uint16_t Numpad5 = 0x65;
constexpr std::uint16_t Numpad8 = 0x68;
constexpr std::uint16_t Multiply = 0x6A;
constexpr std::uint16_t Add = 0x6B;
constexpr std::uint16_t Subtract = 0x6D;
constexpr std::uint16_t Decimal = 0x6E;
constexpr std::uint16_t Divide = 0x6F;
constexpr std::uint16_t F1 = 0x70;
constexpr std::uint16_t F4 = 0x73;
constexpr std::uint16_t F6 = 0x75;
constexpr std::uint16_t F11 = 0x7A;
constexpr std::uint16_t F12 = 0x7B;
constexpr std::uint16_t NumLock = 0x90;
constexpr std::uint16_t Scroll = 0x91;
constexpr std::uint16_t LShift = 0xA0;
constexpr std::uint16_t RShift = 0xA1;
constexpr std::uint16_t LControl = 0xA2;
constexpr std::uint16_t RControl = 0xA3;
constexpr std::uint16_t LMenu = 0xA4;
constexpr std::uint16_t RMenu = 0xA5;
constexpr std::uint16_t Oem1 = 0xBA;
constexpr std::uint16_t OemPlus = 0xBB;
constexpr std::uint16_t OemComma = 0xBC;
constexpr std::uint16_t OemMinus = 0xBD;
constexpr std::uint16_t OemPeriod = 0xBE;
constexpr std::uint16_t Oem2 = 0xBF;
constexpr std::uint16_t Oem3 = 0xC0;
constexpr std::uint16_t Oem4 = 0xDB;
constexpr std::uint16_t Oem5 = 0xDC;
constexpr std::uint16_t Oem6 = 0xDD;
constexpr std::uint16_t Oem7 = 0xDE;
constexpr std::uint16_t Packet = 0xE7;
// Virtual keys run from 1 to 254; a set of keys has room for every value of a byte.
constexpr std::size_t Count = 256;
} // namespace VirtualKey

// One console input record. Only a key event's fields are carried; for every other event type
// they are zero.
struct InputRecord {
  std::uint16_t EventType = 0;
  bool KeyDown = false;
  std::uint16_t RepeatCount = 0;
  std::uint16_t VirtualKeyCode = 0;
  std::uint16_t VirtualScanCode = 0;
  char16_t UnicodeChar = 0;
  std::uint32_t ControlKeyState = 0;
};

// Shell file operation codes and flags (SHFILEOPSTRUCTW::wFunc and fFlags).
constexpr std::uint32_t FileOpDelete = 0x0003;
namespace FileOpFlag {
constexpr std::uint16_t NoConfirmation = 0x0010;
constexpr std::uint16_t AllowUndo = 0x0040;
constexpr std::uint16_t WantNukeWarning = 0x4000;
} // namespace FileOpFlag

// A shell file operation request, field for field as the shell takes it. From is a list of
// NUL-terminated paths ended by one more NUL.
struct ShellFileOperation {
  void* Hwnd = nullptr;
  std::uint32_t Func = 0;
  const char16_t* From = nullptr;
  const char16_t* To = nullptr;
  std::uint16_t Flags = 0;
  bool AnyOperationsAborted = false;
  void* NameMappings = nullptr;
  const char16_t* ProgressTitle = nullptr;
};

// The shell's folder identifier for the machine-wide application-data folder.
constexpr int FolderCommonAppData = 0x0023;
// Size, in UTF-16 code units, of the buffer that FolderPath fills (MAX_PATH plus room for a NUL).
constexpr std::size_t FolderPathBufferSize = 262;

// Returns the handle bound to a standard stream, or InvalidHandle() when the process has none
// that can be used; LastError() then says why.
Handle StandardHandle(StandardStream stream);
Handle InvalidHandle();

// The calling thread's last system error code (GetLastError).
std::uint32_t LastError();

// True when the handle is a character device (a console or NUL), where buffered text is
// written out on every flush; false for files, pipes and invalid handles.
bool IsCharacterDevice(Handle handle);

// Writes all bytes. Returns false when the write fails or is short; LastError() then holds the
// reason.
bool WriteBytes(Handle handle, const char* data, std::size_t size);

// Converts UTF-16 text to the system's ANSI code page, or to the console's OEM code page.
// Characters the code page lacks come out as its default character.
std::string ToAnsiCodePage(std::u16string_view text);
std::string ToOemCodePage(std::u16string_view text);

// GetConsoleScreenBufferInfo: on success stores the buffer's current character attributes. On
// failure returns false; LastError() holds the reason (6 for a handle that is not a console).
bool ScreenBufferAttributes(Handle output, std::uint16_t* attributes);

// SetConsoleTextAttribute.
bool SetTextAttribute(Handle output, std::uint16_t attribute);

// GetConsoleMode and SetConsoleMode for an input handle.
bool GetInputMode(Handle input, std::uint32_t* mode);
bool SetInputMode(Handle input, std::uint32_t mode);

// ReadConsoleInputW for exactly one record: blocks until one is there. Returns false when the
// handle cannot be read (not a console); LastError() then holds the reason. *count receives the
// number of records read.
bool ReadInputRecord(Handle input, InputRecord* record, std::uint32_t* count);

// Discards every input record the console holds (FlushConsoleInputBuffer) and returns how many
// there were; 0 when there were none, or the handle is not a console. On Wine in a terminal, it
// also makes Wine take the terminal out of line mode, so that bytes typed before the call reach
// the console a few milliseconds later, where the next call finds them.
std::uint32_t DiscardInput(Handle input);

// GetNumberOfConsoleInputEvents: how many records the console holds that no read has taken; 0
// when the handle is not a console.
std::uint32_t PendingInputCount(Handle input);

// GetAsyncKeyState: true while the key is down on the keyboard itself, whatever the console has
// delivered of it so far. False when the process cannot see the keyboard (no interactive desktop).
bool IsKeyDown(std::uint16_t virtualKey);

// A key-down record for the key as the keyboard would type it now (ToUnicode with the modifiers
// and Caps Lock as they are now): its character, or 0 for a key that types none (an arrow, F1),
// and the control-key state of the modifiers down now. For a press that reached no console.
InputRecord MadeUpKeyDown(std::uint16_t virtualKey);

// Sleep: lets at least the given number of milliseconds pass (Windows rounds up to its timer
// tick, about 15.6 ms by default): a wait is bounded by Now, never by counting pauses.
void Pause(std::uint32_t milliseconds);

// GetTickCount64: milliseconds since the system started.
std::uint64_t Now();

// SHGetSpecialFolderPathW with no owner window, looking the folder up without creating it. The
// buffer holds FolderPathBufferSize code units.
// The shell may fill the buffer and still report failure: trust the result, not the buffer.
bool FolderPath(char16_t* buffer, int folder);

// LoadStringW from the executable's string table. Returns the whole string, whatever its length,
// or an empty string when the resource is missing or cannot be read.
std::u16string LoadResourceString(unsigned id);

// GetFileAttributesW: true only when the path is not there (the system says file or path not
// found). A path whose attributes cannot be read for any other reason (access denied, say), or
// that names a file, is not missing: the shell is asked about it as about a folder that is there.
bool FolderIsMissing(std::u16string_view path);

// SHQueryRecycleBinW: how many items the Recycle Bin of the path's drive holds (under Wine, the
// one trash). False when it cannot tell.
bool RecycleBinItems(std::u16string_view path, std::uint64_t* items);

// How many items of the Recycle Bin (the shell's Recycle Bin folder: every drive's bin) came from
// the path, by the folder each was deleted from: the folder itself, and anything that was inside
// it and was recycled on its own. False when the bin's folder cannot be read.
bool RecycleBinItemsFrom(std::u16string_view path, std::uint64_t* items);

// One thing that happens to the windows the shell shows during a file operation, as its guard
// sees it before the window does: a window of the shell's is activated (shown, or given the
// keyboard back), a key goes down (an auto-repeat included) or up, or a mouse button goes down
// or up (over the window or its frame).
struct ShellWindowEvent {
  enum class Kind { Activated, KeyDown, KeyUp, ButtonDown, ButtonUp };
  Kind What = Kind::Activated;
  // The virtual key, or the button's (VirtualKey::LButton and the others); 0 for Activated.
  std::uint16_t Code = 0;
  // A key-down of a key that was down already: the keyboard's auto-repeat.
  bool AutoRepeat = false;
  std::uint64_t At = 0; // Now() when it happened
  // For a key: Alt held with it.
  bool Alt = false;
  // How many records the console held, unread, when it happened: what reached the console
  // before it, for the console's records are read only once the call has returned.
  std::uint32_t ConsoleRecords = 0;
};

// Whether an event may reach the window, and whether the system's beep is to answer the dropped
// press now.
struct ShellInputVerdict {
  bool Take = true;
  bool Beep = false;
};

// Decides each event of one shell call, with whatever it keeps between them (context), which the
// caller owns and the platform only hands through, unread. Activated events are passed only to
// update it.
using ShellInputFilter = ShellInputVerdict (*)(void* context, const ShellWindowEvent& event);

// What came of RunShellFileOperation.
struct ShellCallResult {
  // False when the guard could not be put in place: the shell was not asked, nothing was
  // removed, and GuardError holds the system error code of the call that failed, read there.
  bool Guarded = true;
  std::uint32_t GuardError = 0;
  int Result = 0; // the shell's result code (0 for success) when it was asked
  // Ctrl+C, Ctrl+Break or the console's closing came during the call, which was let finish: the
  // caller is to end the process now, with InterruptExitCode.
  bool Interrupted = false;
};

// The exit code of a process that Ctrl+C or Ctrl+Break ended (STATUS_CONTROL_C_EXIT).
constexpr int InterruptExitCode = static_cast<int>(0xC000013Au);

// SHFileOperationW, guarded: stores back whether any operation was aborted. While the shell runs
// the operation, every key and mouse-button message that reaches a window of this process goes
// through filter first, with context, under one lock, on every thread: the calling thread, the
// threads that exist when the call starts, and the first 64 threads made during it (thread
// hooks, installed for the call only). Once it returns, no hook is left and context holds what
// the filter kept. A dropped press the filter asks a beep for gets the system's default beep, as
// a click outside a modal window does. When a hook cannot be installed on a thread that has a
// window (or on the calling thread), or the threads cannot be listed, the operation is not run.
// Ctrl+C and Ctrl+Break during the call do not end the process: the call runs to its end, and
// Interrupted says so. Closing the console waits for the call's end too, as long as Windows lets
// a process run after its console has closed (a few seconds).
ShellCallResult RunShellFileOperation(ShellFileOperation* operation, ShellInputFilter filter,
                                      void* context);

// The executable's full path (GetModuleFileNameW).
std::u16string ModuleFileName();

// From now on, Ctrl+C and Ctrl+Break that reach the process as interrupts (with processed input
// on: anywhere but a key wait, where they are keys) end it at once with InterruptExitCode, as
// Windows' own handler does; Wine's ends the process with 0. The handler of a guarded shell call,
// added later, is asked first and defers them. The console's closing, logoff and shutdown are
// left to Windows.
void EndOnInterrupt();

// Ends the process with the given exit code. Nothing is flushed here.
[[noreturn]] void EndProcess(int exitCode);

} // namespace Platform
