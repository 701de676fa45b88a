// A fake of the platform seam for the unit tests. It plays back scripted console input and
// records what the program asked of the system: bytes written (one entry per write, so flush
// points show), colour changes, input-mode changes and shell file operations.
#pragma once

#include "Platform.h"

#include <cstddef>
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
  // The filter the shell's windows took their input through, and its context.
  Platform::ShellInputFilter Filter;
  void* Context;
};

// Something the user does on purpose in the shell's window, timed from the window's opening: a
// click on one of its buttons, or a key pressed and held a while (with the control-key state it
// is typed with: LeftAlt for Alt+Y). Once the window has gone, the acts not begun yet are not
// done: the user sees it close. Typed is no act but a key typed as an answer (its character in
// VirtualKey) while the window is open, timed as the acts are; it is typed whatever the window
// does.
struct WindowAct {
  enum class Kind { ClickYes, ClickNo, Key, Typed };
  Kind What = Kind::ClickNo;
  std::uint64_t AfterMs = 0;
  std::uint16_t VirtualKey = 0;
  std::uint32_t State = 0;
  std::uint64_t HoldMs = 80;
};

// How the system answers one request to the shell: by default the guard goes in and the shell
// recycles the folder at once.
struct ShellAnswer {
  std::uint32_t GuardError = 0; // not 0: the guard cannot be installed, with this error
  // The shell's result code: of the call without a window, or of the deletion after a Yes in it
  // (one that stops partway).
  int Result = 0;
  bool Aborted = false; // the shell reports the operation aborted, without a window
  // How long the shell works: the whole call without a window, or the deletion after a Yes in it.
  std::uint64_t TakesMs = 0;
  // Ctrl+C or Ctrl+Break came during the call, which was let finish.
  bool Interrupted = false;
  // The shell cannot recycle the folder and opens its window to ask whether to delete it for good,
  // WindowOpensAfterMs into the call. A Yes there deletes it (with Result); a No aborts the call.
  // The call returns ClosesAfterMs after the answer (Wine without a window manager: about 2 s).
  bool ShowsWindow = false;
  // The window is one that a click answers without deleting anything (a progress window): a Yes
  // there recycles the folder after all.
  bool WindowRecycles = false;
  // After a Yes, the deletion is stopped partway (a Cancel in the progress window that follows,
  // or a file in use): the shell reports the operation aborted, and part of the cache is gone.
  bool AbortsAfterYes = false;
  // During the call, another program recycles this many items of its own, and the bin drops this
  // many of its oldest items to make room.
  unsigned OthersRecycle = 0;
  unsigned BinDrops = 0;
  // Not 0: the window asks nothing (a progress window), and goes by itself this long after it
  // opened, the folder recycled, unless a click there answered it first.
  std::uint64_t ClosesItselfAfterMs = 0;
  std::uint64_t WindowOpensAfterMs = 60;
  std::uint64_t ClosesAfterMs = 0;
  std::vector<WindowAct> Acts;
  // Keys typed for the next question around the moment the call returns: OffsetMs from that
  // moment (negative: before it), held HoldMs. Scheduled once the window has been answered, when
  // the moment is known.
  struct KeyAroundReturn {
    char16_t Char = u'n';
    std::int64_t OffsetMs = 0;
    std::uint64_t HoldMs = 80;
    bool Lost = false; // as Stroke::Lost
  };
  std::vector<KeyAroundReturn> KeysAroundReturn;
  // The key that answers the window (not a click) is reported down after its release, as Wine
  // reports it once the window has gone.
  bool AnswerKeySticks = false;
  // The console gets a focus record as the window takes the keyboard and another as it gives it
  // back, as a Windows console does (Wine's sends none).
  bool FocusRecords = false;
  // The window gives up the keyboard AwayAfterMs after it opens (a click into the console), and
  // gets it back AwayForMs later with its activation (a click on its title, or on one of its
  // buttons if BackByClick: that click comes with the activation). Meanwhile the console has the
  // keyboard, and the acts in the window are not done. 0: the window keeps it.
  std::uint64_t AwayAfterMs = 0;
  std::uint64_t AwayForMs = 0;
  bool BackByClick = false;
  // After a Yes, the shell asks again about the same cache in a second window, opened
  // SecondOpensAfterMs after the first one's answer, which SecondActs answer: a No there stops the
  // deletion partway.
  bool AsksTwice = false;
  std::uint64_t SecondOpensAfterMs = 50;
  std::vector<WindowAct> SecondActs;
  // The answered window stays on screen with the keyboard until the call returns (ClosesAfterMs
  // later, as Wine's does without a window manager): keys pressed meanwhile go to it, and it does
  // nothing with them.
  bool Lingers = false;
};

// The keyboard model: a key pressed on the keyboard itself, down at DownAt and up at UpAt on the
// fake clock. While it is the key pressed last and still down, the keyboard repeats its key-down
// (Sys.RepeatDelayMs after it went down, then every Sys.RepeatIntervalMs). Each key-down, repeat
// and key-up goes to whatever has the keyboard at that moment: the console, which queues it as an
// input record, or the shell's window while one is open, through the guard's filter. A mouse
// button (Button set) is pressed over one of the window's buttons, and reaches only the window.
struct Stroke {
  std::uint16_t VirtualKey = 0;
  char16_t Char = 0; // the character of its key records; 0 for none
  std::uint64_t DownAt = 0;
  std::uint64_t UpAt = 0;
  std::uint32_t State = 0; // the control-key state of its records
  enum class Button { None, Yes, No };
  Button Over = Button::None;
  bool Act = false; // one of the user's acts in the shell's window, not a key typed as an answer
  // Filled in by the model.
  enum class Went { NotYet, Console, Window };
  Went DownWent = Went::NotYet;
  int Window = 0; // the window it went down in, counted from 1
  Went UpWent = Went::NotYet;
  int UpWindow = 0;     // the window it went up in
  bool Beeped = false;  // its press went to a window, which dropped it with the system's beep
  bool Taken = false;   // its press went to a window, which took it
  bool Skipped = false; // an act the user did not do, for the window had gone
  // Its records until then on the clock never reach the console, though the key state shows it: a
  // press that went to a window as it went (0: none lost). Once the call has returned, the console
  // has the keyboard again, and gets the rest.
  std::uint64_t LostUntil = 0;
  // Its release reaches no console, and the key state goes on showing it down until the key's
  // next press: Wine's way with a key that answered a window, whose release went elsewhere.
  bool StuckAfterRelease = false;
  // Whether its records carry either Alt.
  bool WithAlt() const {
    return (State & (Platform::ControlKey::LeftAlt | Platform::ControlKey::RightAlt)) != 0;
  }
};

// What one of the shell's windows saw and did, as the model's own account.
struct WindowRecord {
  int Call = 0; // the request to the shell that showed it, counted from 1
  std::uint64_t OpenedAt = 0;
  std::uint64_t ClosedAt = 0;
  char Answer = 0;         // 'Y' (deleted for good), 'N' (kept), 'D' (went by itself), 0 while open
  int AnsweredBy = -1;     // the stroke that answered it
  bool FocusMoved = false; // a Tab or an arrow key of the user's moved its focus
  std::uint64_t GoneAt = 0; // it gave up the keyboard for good: at ClosedAt, or as it lingered
};

// A key held down on the keyboard itself, with no records of its own: down from DownAt until UpAt
// on the fake clock.
struct KeyHold {
  std::uint16_t VirtualKey;
  std::uint64_t DownAt;
  std::uint64_t UpAt;
};
constexpr std::uint64_t Never = ~std::uint64_t{0};

// Where the model stands between seam calls.
struct ModelState {
  bool Started = false;
  // Pending physical events, by time; at the same time in the order they were scheduled.
  struct Event {
    // Away and Back: the open window gives up the keyboard, and gets it back.
    enum class Kind { Down, Repeat, Up, Record, Away, Back } What;
    std::size_t Stroke;
    Platform::InputRecord Record{}; // for Record: the record that reaches the console now
  };
  std::multimap<std::uint64_t, Event> Events;
  int Repeating = -1; // the stroke the keyboard repeats
  // The shell's window while one is open.
  bool WindowOpen = false;
  bool WindowAway = false;     // it is open, and the console has the keyboard
  bool WindowAnswered = false; // it is open only as it lingers, and takes nothing more
  bool FocusOnYes = true;
  Stroke::Button Armed = Stroke::Button::None; // a button pressed down and not released yet
  bool SpaceArmed = false;
  bool AnswerKeySticks = false; // the answering key of this call's window sticks (ShellAnswer)
  bool FocusRecords = false;    // this call's window sends the console focus records
  bool Lingers = false;         // this call's answered windows linger (ShellAnswer)
  Platform::ShellInputFilter Filter = nullptr;
  void* Context = nullptr;
};

struct System {
  Stream Input;
  Stream Output;
  Stream Error;
  // The program asked that an interrupt outside a key wait end it with the interrupt's code.
  bool EndsOnInterrupt = false;

  // Console.
  std::uint16_t ScreenAttributes = 0x0007;
  std::uint32_t InputMode = 0x01F7;
  // Records already in the console's input buffer when the program starts: typed before it asks
  // anything. They come first; a discard of the buffer drops them, and only them.
  std::deque<Platform::InputRecord> TypedAhead;
  // Records in the console's buffer once the first question is on screen (as a paste puts them
  // there), played back one per read after TypedAhead.
  std::deque<Platform::InputRecord> Keys;
  // Records the keyboard model has queued in the console, read after Keys. A read that finds
  // nothing waits for the model's next event; a read past the model's end fails.
  std::deque<Platform::InputRecord> Arrived;
  // Until then on the clock, every discard finds one more record: input that keeps arriving.
  std::uint64_t TypedAheadArrivingUntil = 0;
  std::uint32_t ReadError = 6; // the error of a read past the end (ERROR_INVALID_HANDLE)
  // A failure on demand: the read call with this number (counted from 1) fails with
  // FailingReadError. 0: no read fails.
  int FailingRead = 0;
  std::uint32_t FailingReadError = 0;

  // The keyboard itself: each hold keeps its key down for a time on the clock; the strokes are
  // the keyboard model's (see Stroke).
  std::vector<KeyHold> Keyboard;
  std::vector<Stroke> Strokes;
  std::uint32_t RepeatDelayMs = 500;
  std::uint32_t RepeatIntervalMs = 33;
  // The console gets a key's record this long after the key state has changed (Wine's console:
  // a few milliseconds, more on a busy machine); IsKeyDown sees the change at once.
  std::uint32_t RecordDelayMs = 0;
  ModelState Model;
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
  // Paths whose attributes cannot be read, with the error, by full path: there, as far as
  // anyone can tell.
  std::map<std::u16string, std::uint32_t> UnreadableFolders;
  // The Recycle Bin: how many items it holds, and whether it can be asked.
  std::uint64_t RecycleBinItems = 0;
  bool RecycleBinReadable = true;
  // The Recycle Bin's items, each by the path it was deleted from, as its folder shows them; and
  // whether that folder can be read.
  std::vector<std::u16string> RecycleBin;
  bool RecycleBinFolderReadable = true;
  // A failure on demand: this look at the bin's folder, or at its count (1 the first), fails.
  int FailingBinFolderLook = 0;
  int FailingBinCountLook = 0;
  int BinFolderLooks = 0;
  int BinCountLooks = 0;
  // Folders that go away at a time on the clock, by full path.
  std::map<std::u16string, std::uint64_t> FolderGoneAt;
  // The answers to the requests to the shell, by number (counted from 1), else by the folder's
  // name; the others succeed.
  std::map<int, ShellAnswer> ShellAnswers;
  std::map<std::u16string, ShellAnswer> ShellAnswersByFolder;

  // Records.
  std::vector<std::string> Transcript; // "out <text>", "err <text>", "attr 0xNN", "recycle <path>"
  std::vector<std::uint64_t> TranscriptAt; // the clock at each entry of Transcript
  // What the shell's windows were given, in order, before their guard decided: each activation,
  // key event and button event, with the stroke it came of.
  struct SeenEvent {
    int Window = 0; // counted from 1
    Platform::ShellWindowEvent Event;
    std::size_t Stroke = 0; // not for an activation
  };
  std::vector<SeenEvent> Seen;
  std::vector<std::uint16_t> Attributes;
  std::vector<std::uint32_t> InputModesSet;
  std::vector<std::uint32_t> InputModeDuringRead;
  // Every request the shell ran; a request whose guard failed is not among them.
  std::vector<RecordedFileOperation> FileOperations;
  std::vector<WindowRecord> Windows;          // every window the shell showed
  std::vector<std::u16string> DeletedForGood; // the folders a Yes in the shell's window deleted
  // The folders whose deletion after a Yes a No in the shell's second window stopped partway.
  std::vector<std::u16string> PartlyDeletedForGood;
  int ShellCalls = 0;
  int ReadCalls = 0;
  int MadeUpPresses = 0;    // key-down records the program asked to be made up (MadeUpKeyDown)
  int FocusRecordsSent = 0; // focus records a window's coming and going put in the console
  bool FolderBufferWasClear = true;
  std::uint32_t LastError = 0;
};

extern System Sys;

// Resets the fake system to what a freshly started process finds (the harness resets the
// program's units too: Harness::Reset).
void Reset();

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

// A stroke of the key that types character c (a letter, a digit, Space or punctuation of a US
// layout; Shift held for upper case), down at downAt for holdMs.
Stroke KeyStroke(char16_t c, std::uint64_t downAt, std::uint64_t holdMs = 80);

// Strokes for each character of text, one every everyMs from startAt, each held holdMs.
void Type(std::u16string_view text, std::uint64_t startAt, std::uint64_t everyMs,
          std::uint64_t holdMs = 80);

// Text as ASCII bytes, each character outside ASCII a '?'.
std::string Narrow(std::u16string_view text);

// Bytes as a transcript shows them: line feed, carriage return and NUL as \n, \r and \0.
std::string Visible(const std::string& bytes);

// The folder names the shell was asked to recycle, in order, with the data folder and vendor
// path stripped ("Temporary Dreams", ...); a request outside the vendor folder is kept whole.
std::vector<std::u16string> RecycledFolderNames();

} // namespace Fake
