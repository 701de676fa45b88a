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

// Thrown by Platform::EndProcess, so that a test can run the program to its end.
struct ProcessEnded {
  int ExitCode;
};

// One standard stream as the fake system sees it.
struct Stream {
  bool HasHandle = true; // false: GetStdHandle gives no handle
  bool IsDevice = true;  // a character device (console) rather than a file or pipe
  bool WriteFails = false;
  std::uint32_t WriteError = 0;
  std::string Written;             // everything written, in order
  std::vector<std::string> Writes; // one entry per write call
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
};

struct System {
  Stream Input;
  Stream Output;
  Stream Error;

  // Console.
  bool OutputIsScreenBuffer = true;
  std::uint16_t ScreenAttributes = 0x0007;
  bool InputIsConsole = true;
  std::uint32_t InputMode = 0x01F7;
  std::deque<Platform::InputRecord> Keys; // played back one per read; a read past the end fails
  std::uint32_t ReadError = 6;            // the error of a failed read (ERROR_INVALID_HANDLE)

  // Shell and resources.
  bool FolderPathSucceeds = true;
  std::u16string FolderPathText = u"C:\\ProgramData";
  std::map<unsigned, std::u16string> Strings; // starts as the executable's string table
  std::u16string ModulePath = u"C:\\Tools\\KelvaneTempClear.exe";

  // Records.
  std::vector<std::string> Transcript; // "out <text>", "err <text>", "attr 0xNN", "recycle <path>"
  std::vector<std::uint16_t> Attributes;
  std::vector<std::uint32_t> InputModesSet;
  std::vector<std::uint32_t> InputModeDuringRead;
  std::vector<RecordedFileOperation> FileOperations;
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

// The folder names the shell was asked to recycle, in order, with the data folder and vendor
// path stripped ("Temporary Dreams", ...); a request outside the vendor folder is kept whole.
std::vector<std::u16string> RecycledFolderNames();

} // namespace Fake
