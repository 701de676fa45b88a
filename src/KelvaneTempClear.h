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
// resource can never turn the path into the vendor folder (or the data folder) itself.
std::u16string CacheFolderPath(unsigned folderNameId);

// What came of asking the shell to recycle a folder.
struct RecycleOutcome {
  enum class Kind {
    Recycled,       // the shell reported success, and the Recycle Bin has it (or no window of
                    // the shell's took an answer)
    DeletedForGood, // the shell's window took an answer (Yes), the shell reported success, and
                    // the Recycle Bin holds no more than before
    GoneUnknown,    // as DeletedForGood, but the Recycle Bin could not be asked
    Unguarded,      // the guard of the shell's windows could not be installed: the shell was not
                    // asked
    Failed,         // the shell reported failure
    FailedAfterYes, // the shell's window took an answer, then the shell reported failure: it may
                    // have deleted part of the cache for good
    Cancelled,      // the shell showed its window, and the operation was aborted there (No)
    CouldNotAsk,    // the operation was aborted with no window shown: the shell could not ask
  };
  Kind What = Kind::Recycled;
  std::uint32_t Error = 0;      // the guard's system error code, or the shell's result code
  KeyRules::ShellCallKeys Keys; // what the call saw of the keys
  bool Interrupted = false;     // Ctrl+C, Ctrl+Break or the console's closing came meanwhile
};

// Asks the shell to move the folder, with everything in it, to the Recycle Bin without asking for
// confirmation. If the shell cannot recycle it, it asks before deleting for good, and keeps the
// folder when nobody answers. Whether a success after an answer in the shell's window was a
// deletion for good is read from the Recycle Bin's count of items, before and after. The one unit
// of the shell's call: it keeps the keys typed ahead before it (Console::KeepTypeAhead), runs the
// guarded call, and takes the keyboard back after it (Console::TakeKeyboardBack), whatever came
// of it, so that every key press around the call counts once. Its windows
// take input only as ShellWindowRule::TakesInput allows; when they cannot be guarded, the shell is
// not asked. An interrupt during the call lets it finish (Interrupted). Nothing is printed here.
RecycleOutcome RecycleFolder(std::u16string_view path);

// What WaitForQuietKeyboard saw, as the line after the echo of a yes whose cache stayed for it.
std::u16string KeyboardBusyLine(Console::KeyboardWait seen);

// The line written after the echo of a yes, from RecycleFolder's outcome: empty for a cache that
// reached the Recycle Bin; otherwise what became of it, and why.
std::u16string OutcomeLine(const RecycleOutcome& outcome);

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
