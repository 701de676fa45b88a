// The program unit: the dialogue from the banner to the last key, the yes/no question, the data
// folder, the cache paths, the removal request to the shell, and the colour markup writer.
#pragma once

#include "Console.h"
#include "Platform.h"
#include "ShellWindowRule.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace KelvaneTempClear {

// The machine-wide application-data folder, exactly as the shell returned it (no trailing
// backslash). Set once by ResolveDataFolder, cleared at shutdown.
extern std::u16string DataFolder;

// One cache the program asks about: a prompt in colour markup and the string-table identifier of
// the cache's folder name.
struct CacheQuestion {
  std::u16string_view Prompt;
  unsigned FolderNameId;
};

// The six caches, in the order they are asked about.
extern const std::array<CacheQuestion, 6> CacheQuestions;

// Writes one line to standard output, acting on and removing colour tags. A tag is "<", four tag
// letters and one more character that is skipped unread (normally ">"); known tag letters switch
// the foreground colour, unknown ones change nothing. Text gathered before a tag is flushed before
// the colour changes. Ends with a line break. Fails only through a fatal I/O error.
void WriteMarkup(std::u16string_view text);

// Prints the prompt, waits for one key press and echoes it on its own line. True only for "Y" and
// "y". Every key press answers one question only: an extended key means no and is echoed as
// NUL, and its held code is dropped; a character outside the BMP (a surrogate pair) means no and
// is echoed as one character. The next question then waits for a key press of its own.
bool AskYesNo(std::u16string_view prompt);

// True for a drive-rooted path ("C:\...") or a UNC path ("\\server\..."): never for a path that
// would be resolved against the current drive or folder.
bool IsAbsoluteFolderPath(std::u16string_view path);

// Fills DataFolder from the shell. When the shell fails or gives no absolute path, writes a
// message to standard error and ends the process with exit code 1: nothing is asked or removed.
void ResolveDataFolder();

// The full path of a cache folder: DataFolder + vendor path + folder name, from the string table.
// Empty when the vendor path or the folder name cannot be loaded, or holds a NUL, so that a failed
// resource can never turn the path into the vendor folder (or the data folder) itself; then
// *unreadableId, when given, is the identifier of the first string that could not be used.
std::u16string CacheFolderPath(unsigned folderNameId, unsigned* unreadableId = nullptr);

// What came of asking the shell to recycle a folder.
struct RecycleOutcome {
  enum class Kind {
    Recycled,       // the cache reached the Recycle Bin (or no window of the shell's took an
                    // answer, and the shell reported success)
    DeletedForGood, // a window of the shell's took an answer that may have been Yes, the shell
                    // reported success, and the Recycle Bin did not get the cache
    DeletedForGoodByCount, // as DeletedForGood, told by the bin's count of items alone
    GoneUnknown,    // a window took an answer, the shell reported success, and the Recycle Bin
                    // could not say whether it got the cache
    Unguarded,      // the guard of the shell's windows could not be installed: the shell was not
                    // asked
    Failed,         // the shell reported failure
    FailedAfterYes, // a window took an answer that may have been Yes, then the shell reported
                    // failure: it may have deleted part of the cache for good
    FailedPartlyRecycled,  // the shell reported failure, and part of the cache reached the bin
    Cancelled,             // the shell showed its window, and its one answer there stopped the call
                           // (No), with nothing of the cache in the Recycle Bin
    StoppedAfterYes,       // Alt+Y in the shell's window, then the call was stopped partway
    StoppedMaybeAfterYes,  // more than one answer in the windows, one of them a click that may have
                           // been Yes, then the call was stopped
    StoppedPartlyRecycled, // the call was stopped partway, and part of the cache reached the bin
    CouldNotAsk, // the operation was aborted with no window shown: the shell could not ask
  };
  Kind What = Kind::Recycled;
  std::uint32_t Error = 0;  // the guard's system error code, or the shell's result code
  bool Interrupted = false; // Ctrl+C, Ctrl+Break or the console's closing came meanwhile
};

// What the Recycle Bin showed of one cache after the shell's call, against before it.
enum class BinSaw {
  Reached,    // it holds more items from the cache's path than before the call
  NotReached, // it holds no more items from there than before
  Unknown,    // it could not be asked, before the call or after
};

// What the program knows of one shell call once it has returned.
struct ShellCallFacts {
  bool Guarded = true;
  std::uint32_t GuardError = 0;
  bool WindowShown = false;
  ShellWindowRule::AnswerCounts Answers; // what the shell's windows took
  bool Aborted = false;                  // the shell's fAnyOperationsAborted
  int Result = 0;                        // the shell's result code
  BinSaw Bin = BinSaw::Unknown;
  // The bin's folder could not be read, and Bin rests on its count of items (on the cache's
  // drive; under Wine, the one trash's), which other programs and the bin itself can move.
  bool BinByCount = false;
  bool Interrupted = false;
};

// What became of the cache, from what is known of the call. Pure. A Yes in the shell's window
// deletes file by file, so a stop or a failure after one may have deleted part of the cache for
// good; a recycle stopped partway may have put part of it in the Recycle Bin. A click's button
// cannot be told: a stop with only that click taken is its No, a stop after more answers than one
// may follow a Yes.
RecycleOutcome OutcomeOf(const ShellCallFacts& facts);

// Asks the shell to move the folder, with everything in it, to the Recycle Bin without asking for
// confirmation. If the shell cannot recycle it, it asks before deleting for good, and keeps the
// folder when nobody answers. Whether a success after an answer in the shell's window was a
// deletion for good is read from the Recycle Bin, before and after: its items that came from the
// path, or, when its folder cannot be read, its count of items (OutcomeOf decides). The call
// itself, with the keyboard around it, is Console::CallTheShellGuarded's. Its windows
// take input only as ShellWindowRule::TakesInput allows; when they cannot be guarded, the shell is
// not asked. An interrupt during the call lets it finish (Interrupted). Nothing is printed here.
RecycleOutcome RecycleFolder(std::u16string_view path);

// What WaitForQuietKeyboard saw, as the line after the echo of a yes whose cache stayed for it.
std::u16string KeyboardBusyLine(Console::KeyboardWait seen);

// The line written after the echo of a yes, from RecycleFolder's outcome: empty for a cache that
// reached the Recycle Bin; otherwise what became of it, and why.
std::u16string OutcomeLine(const RecycleOutcome& outcome);

// The line written after the echo of a yes whose cache path could not be made: the string
// resource that could not be read, by its identifier. Nothing was asked of the shell.
std::u16string UnreadableResourceLine(unsigned id);

// The program body: banner, instruction, the six questions with their removals, the closing
// lines and the last key. What was typed before the first question answers nothing. After a yes
// for a cache that is there, the shell is asked (RecycleFolder) only once the keyboard is quiet
// (Console::WaitForQuietKeyboard). A yes whose cache did not reach the Recycle Bin says what became
// of it on the line after its echo. A cache that is not there, looked at before the wait and again
// right before the shell would be asked, is passed over: nothing waits, nothing is asked, nothing
// is printed. Only a path that the system says is not there is missing (Platform::FolderIsMissing).
// An interrupt during the shell's call ends the process once the call is done.
void RunBody();

// The whole process: console start-up, the body, shutdown, exit code 0.
[[noreturn]] void ProgramMain();

} // namespace KelvaneTempClear
