// Test helper: runs a program on this console and hands it a script of input records, written
// into the console's input buffer with WriteConsoleInputW. That reaches every record a console can
// deliver, also those a terminal cannot type: Esc with its character, Ctrl+C as a key, keypad
// keys, key-downs without key-ups (auto-repeat), focus, mouse, menu and window-size events.
//
//   ConsoleInputDriver.exe [--no-std-handles] [--keep-mode] [--start-when-down VK]
//                          [--timeout SECONDS] [--dump FILE] [--live FILE] PROGRAM SCRIPT
//
// The script has one record a line ('#' starts a comment; numbers are decimal or 0x hex):
//   key DOWN VK CHAR STATE [REPEAT [SCAN]]   a key event (DOWN 1 or 0)
//   mouse X Y BUTTONS FLAGS | focus SET | menu COMMAND | size COLUMNS ROWS
//   hold VK | release VK                     the key goes down or up on the keyboard itself
//                                            (SendInput), as GetAsyncKeyState sees it; no record
//   run                                      the records after it go to a new run of PROGRAM
// Each run empties the input buffer, starts PROGRAM (which shares this console), waits until its
// first question is on screen (the text "(Y/N)" below where the run began), writes its records,
// and waits for it to end; a key still held is then released. The program discards whatever was
// typed before its first question, so nothing is written earlier. A run still going after the
// timeout (10 s by default) gets eight
// '!' key presses, and the driver's exit code is then 124. With more than one run, each is framed
// by the lines "== run N" and "== exit N CODE", and the driver stops after a run that timed out.
// With one run, the exit code is PROGRAM's.
// --no-std-handles starts PROGRAM with STARTF_USESTDHANDLES and null standard handles.
// --keep-mode leaves the console's input mode as it is (processed input on, as a user's console
// has it), so that Ctrl+C typed in the window raises the Ctrl+C event; without it the mode is 0,
// which records of Ctrl+C need.
// --start-when-down VK starts each run only once that key is down on the keyboard itself
// (GetAsyncKeyState), as the program sees it when it starts: a key held from before the program
// started, however late a busy machine delivers it. After 60 s without it, the driver fails.
// --dump FILE writes, after the last run, the console's screen buffer up to the cursor's line:
// one line a row, "EXIT=CODE" first, then each row as runs of "[AA]text" (AA the character
// attribute in hexadecimal, trailing blanks dropped). Tests read what a user sees in a console
// window that way, colours included.
// --live FILE writes the same every 100 ms while the program runs, "RUNNING" first (with
// " FOREGROUND" while the console window has the keyboard), replacing the file whole each time: a
// test can follow the dialogue as it goes, and type only once keys reach the console.
// Ctrl+C and Ctrl+Break reach every process of the console: the driver lets them pass by, so
// that it outlives a PROGRAM they end, and still reports what it saw. (A handler function is not
// inherited, as ignoring them would be.)
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// One step of a run: a record to write into the console, or a key to press or release on the
// keyboard itself.
struct Step {
  enum Kind { Record, Hold, Release } What = Record;
  INPUT_RECORD Input = {};
  WORD VirtualKey = 0;
};
using Run = std::vector<Step>;

[[noreturn]] void Fail(const char* what, unsigned long line = 0) {
  if (line != 0)
    std::fprintf(stderr, "ConsoleInputDriver: %s at line %lu\n", what, line);
  else
    std::fprintf(stderr, "ConsoleInputDriver: %s (error %lu)\n", what, GetLastError());
  std::exit(2);
}

INPUT_RECORD KeyRecord(bool down, WORD virtualKey, WCHAR character, DWORD state, WORD repeat = 1,
                       WORD scan = 0) {
  INPUT_RECORD record;
  ZeroMemory(&record, sizeof(record));
  record.EventType = KEY_EVENT;
  KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  key.bKeyDown = down ? TRUE : FALSE;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = virtualKey;
  key.wVirtualScanCode = scan;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = state;
  return record;
}

std::vector<Run> ParseScript(const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr)
    Fail("cannot open the script");
  std::vector<Run> runs(1);
  char text[512];
  unsigned long number = 0;
  while (std::fgets(text, sizeof(text), file) != nullptr) {
    ++number;
    char word[16] = {};
    long v[6] = {0, 0, 0, 0, 1, 0};
    const int fields = std::sscanf(text, "%15s %li %li %li %li %li %li", word, &v[0], &v[1], &v[2],
                                   &v[3], &v[4], &v[5]);
    if (fields <= 0 || word[0] == '#')
      continue;
    const std::string kind = word;
    INPUT_RECORD record;
    ZeroMemory(&record, sizeof(record));
    if (kind == "run") {
      runs.emplace_back();
      continue;
    } else if ((kind == "hold" || kind == "release") && fields >= 2) {
      Step step;
      step.What = kind == "hold" ? Step::Hold : Step::Release;
      step.VirtualKey = static_cast<WORD>(v[0]);
      runs.back().push_back(step);
      continue;
    } else if (kind == "key" && fields >= 5) {
      record =
          KeyRecord(v[0] != 0, static_cast<WORD>(v[1]), static_cast<WCHAR>(v[2]),
                    static_cast<DWORD>(v[3]), static_cast<WORD>(v[4]), static_cast<WORD>(v[5]));
    } else if (kind == "mouse" && fields >= 5) {
      record.EventType = MOUSE_EVENT;
      record.Event.MouseEvent.dwMousePosition = {static_cast<SHORT>(v[0]),
                                                 static_cast<SHORT>(v[1])};
      record.Event.MouseEvent.dwButtonState = static_cast<DWORD>(v[2]);
      record.Event.MouseEvent.dwEventFlags = static_cast<DWORD>(v[3]);
    } else if (kind == "focus" && fields >= 2) {
      record.EventType = FOCUS_EVENT;
      record.Event.FocusEvent.bSetFocus = v[0] != 0 ? TRUE : FALSE;
    } else if (kind == "menu" && fields >= 2) {
      record.EventType = MENU_EVENT;
      record.Event.MenuEvent.dwCommandId = static_cast<UINT>(v[0]);
    } else if (kind == "size" && fields >= 3) {
      record.EventType = WINDOW_BUFFER_SIZE_EVENT;
      record.Event.WindowBufferSizeEvent.dwSize = {static_cast<SHORT>(v[0]),
                                                   static_cast<SHORT>(v[1])};
    } else {
      std::fclose(file);
      Fail("unreadable record", number);
    }
    Step step;
    step.Input = record;
    runs.back().push_back(step);
  }
  std::fclose(file);
  return runs;
}

void WriteRecords(HANDLE input, const std::vector<INPUT_RECORD>& records) {
  std::size_t done = 0;
  while (done < records.size()) {
    DWORD written = 0;
    const DWORD count = static_cast<DWORD>(records.size() - done);
    if (!WriteConsoleInputW(input, records.data() + done, count, &written) || written == 0)
      Fail("WriteConsoleInputW failed");
    done += written;
  }
}

void SendKey(WORD virtualKey, bool down) {
  INPUT key;
  ZeroMemory(&key, sizeof(key));
  key.type = INPUT_KEYBOARD;
  key.ki.wVk = virtualKey;
  key.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  if (SendInput(1, &key, sizeof(key)) != 1)
    Fail("SendInput failed");
}

// Writes a run's records in order, pressing and releasing keys where the run says; returns the
// keys still held.
std::vector<WORD> PlayRun(HANDLE input, const Run& steps) {
  std::vector<INPUT_RECORD> records;
  std::vector<WORD> held;
  for (const Step& step : steps) {
    if (step.What == Step::Record) {
      records.push_back(step.Input);
      continue;
    }
    WriteRecords(input, records);
    records.clear();
    SendKey(step.VirtualKey, step.What == Step::Hold);
    if (step.What == Step::Hold)
      held.push_back(step.VirtualKey);
    else
      held.erase(std::remove(held.begin(), held.end(), step.VirtualKey), held.end());
  }
  WriteRecords(input, records);
  return held;
}

HANDLE ScreenBuffer() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

SHORT CursorRow(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return GetConsoleScreenBufferInfo(output, &info) ? info.dwCursorPosition.Y : 0;
}

// True when a question ("(Y/N)") shows below the run's start: from firstRow, or with several runs
// (whose output scrolls the screen), below the last row that holds the run's marker line. The
// rows are read in one call: read one by one, a row could be missed as the screen scrolls.
bool QuestionShown(HANDLE output, SHORT firstRow, const std::wstring& marker) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info))
    return false;
  const auto width = static_cast<std::size_t>(info.dwSize.X);
  const auto rows = static_cast<std::size_t>(info.dwCursorPosition.Y) + 1;
  std::vector<WCHAR> text(width * rows);
  DWORD read = 0;
  ReadConsoleOutputCharacterW(output, text.data(), static_cast<DWORD>(text.size()), {0, 0}, &read);
  bool shown = false;
  for (std::size_t row = marker.empty() ? static_cast<std::size_t>(firstRow) : 0;
       row < rows && (row + 1) * width <= read; ++row) {
    const std::wstring line(text.data() + row * width, width);
    if (!marker.empty() && line.compare(0, marker.size(), marker) == 0 &&
        line[marker.size()] == L' ')
      shown = false;
    else if (line.find(L"(Y/N)") != std::wstring::npos)
      shown = true;
  }
  return shown;
}

std::wstring LivePath; // --live
void DumpLiveScreen(const std::wstring& path);

// Waits for the program to end, at most timeout ms, writing the live screen meanwhile.
bool WaitForProgram(HANDLE process, DWORD timeout) {
  if (LivePath.empty())
    return WaitForSingleObject(process, timeout) == WAIT_OBJECT_0;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DumpLiveScreen(LivePath);
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0)
      return true;
    if (GetTickCount64() - start >= timeout)
      return false;
  }
}

// Runs the program once and hands it the run's records once it asks its first question; returns
// its exit code, or 124 when it had to be ended with extra key presses.
bool KeepMode = false;  // --keep-mode
WORD StartWhenDown = 0; // --start-when-down

// Waits until the key is down as GetAsyncKeyState sees it, at most 60 s.
void WaitForKeyDown(WORD virtualKey) {
  const ULONGLONG start = GetTickCount64();
  while ((static_cast<unsigned short>(GetAsyncKeyState(virtualKey)) & 0x8000) == 0) {
    if (GetTickCount64() - start >= 60000)
      Fail("the key to start with never went down");
    Sleep(10);
  }
}

DWORD RunOnce(const std::wstring& program, const Run& steps, bool noStdHandles, DWORD timeout,
              const std::wstring& marker) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  // With processed input on, the console acts on a Ctrl+C record as it is written (it raises the
  // Ctrl+C event) instead of queuing it. Mode 0 is also what the program reads in.
  if (!KeepMode)
    SetConsoleMode(input, 0);
  HANDLE output = ScreenBuffer();
  const SHORT firstRow = CursorRow(output);

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  if (noStdHandles)
    startup.dwFlags = STARTF_USESTDHANDLES; // and all three handles null
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof(process));
  if (StartWhenDown != 0)
    WaitForKeyDown(StartWhenDown);
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                      noStdHandles ? TRUE : FALSE, 0, nullptr, nullptr, &startup, &process))
    Fail("cannot start the program");
  CloseHandle(process.hThread);

  const ULONGLONG start = GetTickCount64();
  while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT &&
         !QuestionShown(output, firstRow, marker) && GetTickCount64() - start < timeout) {
  }
  CloseHandle(output);
  const std::vector<WORD> held = PlayRun(input, steps);

  bool timedOut = false;
  if (!WaitForProgram(process.hProcess, timeout)) {
    timedOut = true;
    std::vector<INPUT_RECORD> presses;
    for (int i = 0; i < 8; ++i) {
      presses.push_back(KeyRecord(true, '1', L'!', SHIFT_PRESSED));
      presses.push_back(KeyRecord(false, '1', L'!', SHIFT_PRESSED));
    }
    WriteRecords(input, presses);
    if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT)
      TerminateProcess(process.hProcess, 99);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  for (WORD virtualKey : held)
    SendKey(virtualKey, false);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  if (timedOut) {
    std::fprintf(stderr, "ConsoleInputDriver: the program was still waiting (exit code %lu)\n",
                 code);
    return 124;
  }
  return code;
}

void DumpScreen(const std::wstring& path, const char* firstLine) {
  HANDLE output = ScreenBuffer();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (output == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(output, &info))
    Fail("cannot read the screen buffer");
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr)
    Fail("cannot write the dump");
  std::fprintf(file, "%s\n", firstLine);
  const SHORT width = info.dwSize.X;
  std::vector<WCHAR> text(static_cast<std::size_t>(width));
  std::vector<WORD> attributes(static_cast<std::size_t>(width));
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    DWORD read = 0;
    const COORD start = {0, row};
    ReadConsoleOutputCharacterW(output, text.data(), static_cast<DWORD>(width), start, &read);
    ReadConsoleOutputAttribute(output, attributes.data(), static_cast<DWORD>(width), start, &read);
    std::size_t length = static_cast<std::size_t>(width);
    while (length > 0 && text[length - 1] == L' ')
      --length;
    std::wstring line;
    WORD current = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
      if (attributes[i] != current) {
        current = attributes[i];
        wchar_t tag[8];
        std::swprintf(tag, 8, L"[%02X]", current);
        line += tag;
      }
      line += text[i];
    }
    char bytes[4096];
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()),
                                         bytes, sizeof(bytes), nullptr, nullptr);
    std::fwrite(bytes, 1, static_cast<std::size_t>(size > 0 ? size : 0), file);
    std::fputc('\n', file);
  }
  std::fclose(file);
  CloseHandle(output);
}

void DumpScreen(const std::wstring& path, DWORD exitCode) {
  char line[32];
  std::snprintf(line, sizeof(line), "EXIT=%lu", exitCode);
  DumpScreen(path, line);
}

// The live screen, written beside its name and then moved over it, so that a reader never sees
// half a file.
void DumpLiveScreen(const std::wstring& path) {
  const std::wstring partial = path + L".partial";
  // Whether the console window has the keyboard (is the foreground window): a key typed before
  // it has goes to no window at all.
  const HWND console = GetConsoleWindow();
  DumpScreen(partial, console != nullptr && GetForegroundWindow() == console ? "RUNNING FOREGROUND"
                                                                             : "RUNNING");
  MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

// Ctrl+C and Ctrl+Break are PROGRAM's business.
BOOL WINAPI LetInterruptPass(DWORD type) {
  return type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
}

int main() {
  SetConsoleCtrlHandler(LetInterruptPass, TRUE);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool noStdHandles = false;
  DWORD timeout = 10000;
  std::wstring dump;
  int next = 1;
  for (; next < argc && argv[next][0] == L'-'; ++next) {
    if (std::wcscmp(argv[next], L"--no-std-handles") == 0)
      noStdHandles = true;
    else if (std::wcscmp(argv[next], L"--keep-mode") == 0)
      KeepMode = true;
    else if (std::wcscmp(argv[next], L"--start-when-down") == 0 && next + 1 < argc)
      StartWhenDown = static_cast<WORD>(std::wcstoul(argv[++next], nullptr, 0));
    else if (std::wcscmp(argv[next], L"--dump") == 0 && next + 1 < argc)
      dump = argv[++next];
    else if (std::wcscmp(argv[next], L"--live") == 0 && next + 1 < argc)
      LivePath = argv[++next];
    else if (std::wcscmp(argv[next], L"--timeout") == 0 && next + 1 < argc)
      timeout = static_cast<DWORD>(std::wcstoul(argv[++next], nullptr, 10) * 1000);
    else
      break;
  }
  if (argv == nullptr || argc - next != 2) {
    std::fputs("usage: ConsoleInputDriver.exe [--no-std-handles] [--keep-mode] "
               "[--start-when-down VK] [--timeout SECONDS] [--dump FILE] [--live FILE] PROGRAM "
               "SCRIPT\n",
               stderr);
    return 2;
  }
  const std::wstring program = argv[next];
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD savedMode = 0;
  GetConsoleMode(input, &savedMode);
  const std::vector<Run> runs = ParseScript(argv[next + 1]);
  if (runs.size() == 1) {
    const DWORD code = RunOnce(program, runs[0], noStdHandles, timeout, L"");
    SetConsoleMode(input, savedMode);
    if (!dump.empty())
      DumpScreen(dump, code);
    return static_cast<int>(code);
  }

  int result = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::printf("== run %u\n", static_cast<unsigned>(i + 1));
    std::fflush(stdout);
    const DWORD code =
        RunOnce(program, runs[i], noStdHandles, timeout, L"== run " + std::to_wstring(i + 1));
    std::printf("== exit %u %lu\n", static_cast<unsigned>(i + 1), code);
    std::fflush(stdout);
    if (code == 124) { // the runs after it would only wait too
      result = 124;
      break;
    }
  }
  SetConsoleMode(input, savedMode);
  return result;
}
