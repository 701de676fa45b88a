// A fake of the platform seam for the unit tests. It plays back scripted console input and
// records what the program asked of the system: bytes written (one entry per write, so flush
// points show), colour changes, input-mode changes and shell file operations.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace Fake {

// What the executable's string table holds: the vendor path, and the six folder names in the order
// the questions ask about them.
inline const std::u16string VendorPath = u"\\Brindlewood\\Kelvane\\";
inline const std::vector<std::u16string> FolderNames = {u"Temporary Dreams", u"Portrait Cache",
                                                        u"Temporary Files",  u"Dynamic Avatars",
                                                        u"Permanent Maps",   u"Temporary Patches"};

// Thrown by Platform::EndProcess, so that a test can run the program to its end.
struct ProcessEnded {
  int ExitCode;
};

// What a standard stream is bound to. Each seam call works out its answer from it, as Windows
// would: only a console has a screen buffer or an input mode, and a console or NUL is a character
// device; a process started without the stream has no handle for it at all.
enum class StreamKind { Console, File, Pipe, NulDevice, None };

// One standard stream as the fake system sees it.
struct Stream {
  StreamKind Kind = StreamKind::Console;
  // A failure on demand: the write call with this number (counted from 1, on this stream) fails
  // with WriteError. 0: no write fails.
  int FailingWrite = 0;
  std::uint32_t WriteError = 0;
  int WriteCalls = 0;
  std::string Written;             // everything written, in order (nothing for NUL)
  std::vector<std::string> Writes; // one entry per successful write call
};

// A shell file operation as the program requested it. From holds the source list up to and
// including its final double NUL.
struct RecordedFileOperation {
  void* Hwnd;
  std::uint32_t Func;
  std::u16string From;
  bool ToIsNull;
  std::uint16_t Flags;
  bool AnyOperationsAborted;
  void* NameMappings;
  bool ProgressTitleIsNull;
  std::uint64_t At; // the fake clock when the shell was asked
  bool Guarded;     // the shell's windows took input only through ShellWindowTakesInput
};

// How the system answers one request to the shell: by default the guard goes in and the shell
// recycles the folder.
struct ShellAnswer {
  std::uint32_t GuardError = 0; // not 0: the guard cannot be installed, with this error
  int Result = 0;               // the shell's result code
  bool Aborted = false;         // the shell reports the operation aborted
  std::uint64_t TakesMs = 0;    // how long the call lasts on the clock (its window is open)
  // Records that reach the console while the call runs, ahead of every record still to come.
  std::vector<Platform::InputRecord> TypedMeanwhile;
  // Keys pressed into the shell's windows meanwhile and not released there, and those released
  // there too, as the guard reports them.
  std::vector<std::uint16_t> KeysPressed;
  std::vector<std::uint16_t> KeysReleasedThere;
};

// A key held down on the keyboard itself: down from DownAt until UpAt on the fake clock.
struct KeyHold {
  std::uint16_t VirtualKey;
  std::uint64_t DownAt;
  std::uint64_t UpAt;
};
constexpr std::uint64_t Never = ~std::uint64_t{0};

struct System {
  Stream Input;
  Stream Output;
  Stream Error;

  // Console.
  std::uint16_t ScreenAttributes = 0x0007;
  std::uint32_t InputMode = 0x01F7;
  // Records already in the console's input buffer when the program starts: typed before it asks
  // anything. They come first; a discard of the buffer drops them, and only them.
  std::deque<Platform::InputRecord> TypedAhead;
  // Records typed once the first question is on screen, played back one per read after
  // TypedAhead; a read past the end fails.
  std::deque<Platform::InputRecord> Keys;
  // Until then on the clock, every discard finds one more record: input that keeps arriving.
  std::uint64_t TypedAheadArrivingUntil = 0;
  std::uint32_t ReadError = 6; // the error of a read past the end (ERROR_INVALID_HANDLE)
  // A failure on demand: the read call with this number (counted from 1) fails with
  // FailingReadError. 0: no read fails.
  int FailingRead = 0;
  std::uint32_t FailingReadError = 0;

  // The keyboard itself: each hold keeps its key down for a time on the clock.
  std::vector<KeyHold> Keyboard;
  std::uint64_t Clock = 0; // milliseconds; only Pause moves it on
  // Like Windows' Sleep, a pause lasts at least this long (its timer tick): 1 for an exact pause,
  // 16 for Windows' default tick of 15.6 ms.
  std::uint32_t PauseTickMs = 1;

  // Shell and resources.
  bool FolderPathSucceeds = true;
  std::u16string FolderPathText = u"C:\\ProgramData";
  std::map<unsigned, std::u16string> Strings; // starts as the executable's string table
  std::u16string ModulePath = u"C:\\Tools\\KelvaneTempClear.exe";
  // Folders that are not there, by full path; every other folder is.
  std::vector<std::u16string> MissingFolders;
  // The answers to the requests to the shell, by number (counted from 1); the others succeed.
  std::map<int, ShellAnswer> ShellAnswers;

  // Records.
  std::vector<std::string> Transcript; // "out <text>", "err <text>", "attr 0xNN", "recycle <path>"
  std::vector<std::uint16_t> Attributes;
  std::vector<std::uint32_t> InputModesSet;
  std::vector<std::uint32_t> InputModeDuringRead;
  // Every request the shell ran; a request whose guard failed is not among them.
  std::vector<RecordedFileOperation> FileOperations;
  int ShellCalls = 0;
  int ReadCalls = 0;
  bool FolderBufferWasClear = true;
  std::uint32_t LastError = 0;
};

extern System Sys;

// Resets the fake system and every unit's state to what a freshly started process has.
void Reset();

// Runs the whole program and returns its exit code.
int RunProgram();

// Runs f, which may end the process; returns the exit code, or -1 when f returned.
template <typename F>
int RunUntilEnd(F f) {
  try {
    f();
  } catch (const ProcessEnded& ended) {
    return ended.ExitCode;
  }
  return -1;
}

// Input records.
Platform::InputRecord KeyDown(char16_t character, std::uint16_t virtualKey = 0,
                              std::uint32_t controlKeyState = 0);
Platform::InputRecord KeyUp(char16_t character, std::uint16_t virtualKey = 0);
Platform::InputRecord OtherEvent(std::uint16_t eventType);

// Queues a key press as a console delivers it: key-down, then key-up.
void Press(char16_t character, std::uint16_t virtualKey = 0, std::uint32_t controlKeyState = 0);

// How many input records the program has not stepped through: still in the console, or read
// ahead and kept.
std::size_t UnsteppedRecords();

// Text as ASCII bytes, each character outside ASCII a '?'.
std::string Narrow(std::u16string_view text);

// Bytes as a transcript shows them: line feed, carriage return and NUL as \n, \r and \0.
std::string Visible(const std::string& bytes);

// The folder names the shell was asked to recycle, in order, with the data folder and vendor
// path stripped ("Temporary Dreams", ...); a request outside the vendor folder is kept whole.
std::vector<std::u16string> RecycledFolderNames();

} // namespace Fake
