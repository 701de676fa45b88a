// The program unit: the dialogue, the markup writer, the cache paths and the removal request.
#include "KelvaneTempClear.h"

#include "Console.h"
#include "Platform.h"
#include "ResourceIds.h"
#include "Runtime.h"
#include "ShellWindowRule.h"

#include <cstdint>

namespace KelvaneTempClear {

std::u16string DataFolder;

// clang-format off
const std::array<CacheQuestion, 6> CacheQuestions = {{
    // Prompt (colour markup)                                                  Folder name resource
    {u"Do you want to delete your <lcyn>Temporary Dream<lgry> cache? (Y/N)",   IDS_FOLDER_TEMPORARY_DREAMS},
    {u"Do you want to clear the <lcyn>Standard Portrait<lgry> cache? (Y/N)",   IDS_FOLDER_PORTRAIT_CACHE},
    {u"Do you want to delete your <lcyn>Animated Portrait<lgry> cache? (Y/N)", IDS_FOLDER_TEMPORARY_FILES},
    {u"Do you want to delete your <lcyn>Dynamic Avatar<lgry> cache? (Y/N)",    IDS_FOLDER_DYNAMIC_AVATARS},
    {u"Do you want to delete your <lcyn>Permanent Map<lgry> cache? (Y/N)",     IDS_FOLDER_PERMANENT_MAPS},
    {u"Do you want to delete your <lcyn>Temporary Patch<lgry> cache? (Y/N)",   IDS_FOLDER_TEMPORARY_PATCHES},
}};
// clang-format on

namespace {

struct MarkupTag {
  std::u16string_view Letters;
  std::uint8_t Color;
};

// Searched in order; the first match wins. Case matters.
constexpr MarkupTag MarkupTags[] = {
    // Letters  Colour
    {u"lred", Console::Color::LightRed},     {u"lgry", Console::Color::LightGrey},
    {u"lblu", Console::Color::LightBlue},    {u"dblu", Console::Color::DarkBlue},
    {u"lyel", Console::Color::Yellow},       {u"dyel", Console::Color::DarkYellow},
    {u"lcyn", Console::Color::LightCyan},    {u"dcyn", Console::Color::DarkCyan},
    {u"lmag", Console::Color::LightMagenta}, {u"dmag", Console::Color::DarkMagenta},
    {u"whte", Console::Color::White},
};

// A tag is "<", four letters and one skipped character.
constexpr std::size_t TagLength = 6;
constexpr std::size_t TagLetterCount = 4;

} // namespace

void WriteMarkup(std::u16string_view text) {
  std::u16string pending;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != u'<') {
      pending += text[i];
      ++i;
      continue;
    }
    Runtime::Print(pending);
    pending.clear();
    // Fewer than four letters when the text ends sooner; such a tag matches nothing.
    std::u16string_view letters = text.substr(i + 1, TagLetterCount);
    for (const MarkupTag& tag : MarkupTags) {
      if (tag.Letters == letters) {
        Console::SetForeground(tag.Color);
        break;
      }
    }
    i += TagLength;
  }
  Runtime::PrintLine(pending);
}

bool AskYesNo(std::u16string_view prompt) {
  WriteMarkup(prompt);
  // A key press answers this question only, whether it comes as one code or two. An extended
  // key's code is dropped (Shift+F6's is 0x59, a "Y"), and its echo is NUL. The low half of a
  // surrogate pair is echoed with the high half, so that the character goes through the code-page
  // conversion whole.
  const Console::KeyPress press = Console::NextKeyPress();
  std::u16string echo(1, press.Code);
  if (press.Code != 0 && press.Second != 0)
    echo += press.Second;
  Runtime::PrintLine(echo);
  return echo == u"Y" || echo == u"y";
}

bool IsAbsoluteFolderPath(std::u16string_view path) {
  auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  if (path.size() >= 3 && isLetter(path[0]) && path[1] == u':' && path[2] == u'\\')
    return true;
  return path.size() >= 3 && path[0] == u'\\' && path[1] == u'\\' && path[2] != u'\\';
}

void ResolveDataFolder() {
  // The shell may write a path and still report failure, so the buffer starts clear and the
  // answer, not the buffer, decides.
  char16_t buffer[Platform::FolderPathBufferSize] = {};
  bool found = Platform::FolderPath(buffer, Platform::FolderCommonAppData);
  std::u16string_view path(buffer, Platform::FolderPathBufferSize - 1);
  path = path.substr(0, path.find(u'\0'));
  if (!found || !IsAbsoluteFolderPath(path)) {
    // A relative or empty folder would root the cache paths on the current drive, where the
    // shell would recycle whatever happens to be there.
    Runtime::WriteLine(
        Runtime::State.ErrOutput,
        u"Cannot find the machine-wide application data folder. Nothing was removed.");
    Runtime::Halt(1);
  }
  DataFolder.assign(path);
}

std::u16string CacheFolderPath(unsigned folderNameId, unsigned* unreadableId) {
  std::u16string vendorPath = Platform::LoadResourceString(IDS_VENDOR_PATH);
  std::u16string folderName = Platform::LoadResourceString(folderNameId);
  // A NUL inside a string would end the path there for the shell, and make the rest a second
  // path of its own: such a string is as unusable as a missing one.
  auto unusable = [](const std::u16string& text) {
    return text.empty() || text.find(u'\0') != std::u16string::npos;
  };
  if (unusable(vendorPath) || unusable(folderName)) {
    if (unreadableId != nullptr)
      *unreadableId = unusable(vendorPath) ? IDS_VENDOR_PATH : folderNameId;
    return {};
  }
  return DataFolder + vendorPath + folderName;
}

RecycleOutcome OutcomeOf(const ShellCallFacts& facts) {
  using Kind = RecycleOutcome::Kind;
  RecycleOutcome outcome;
  if (!facts.Guarded) {
    outcome.What = Kind::Unguarded;
    outcome.Error = facts.GuardError;
    return outcome;
  }
  outcome.Interrupted = facts.Interrupted;
  outcome.Error = static_cast<std::uint32_t>(facts.Result);
  const ShellWindowRule::AnswerCounts& answers = facts.Answers;
  const bool reached = facts.Bin == BinSaw::Reached;
  // A Yes may have been given: Alt+Y, or a click (or Alt with a key) whose button is not known.
  const bool maybeYes = answers.Yes + answers.Clicks + answers.Other != 0;
  if (facts.Aborted) {
    if (!facts.WindowShown)
      outcome.What = Kind::CouldNotAsk;
    else if (answers.Yes != 0)
      outcome.What = Kind::StoppedAfterYes;
    else if (reached)
      outcome.What = Kind::StoppedPartlyRecycled;
    else if (maybeYes && answers.Total() > 1)
      outcome.What = Kind::StoppedMaybeAfterYes;
    else
      outcome.What = Kind::Cancelled; // the one answer that stopped it: No
  } else if (facts.Result != 0) {
    if (answers.Yes != 0 || (maybeYes && !reached))
      outcome.What = Kind::FailedAfterYes;
    else if (reached)
      outcome.What = Kind::FailedPartlyRecycled;
    else
      outcome.What = Kind::Failed;
  } else if (answers.Total() == 0 || reached) {
    outcome.What = Kind::Recycled;
  } else if (facts.Bin == BinSaw::NotReached && maybeYes) {
    outcome.What = facts.BinByCount ? Kind::DeletedForGoodByCount : Kind::DeletedForGood;
  } else {
    // The Recycle Bin cannot say, or only No was answered and the cache is gone all the same.
    outcome.What = Kind::GoneUnknown;
  }
  return outcome;
}

RecycleOutcome RecycleFolder(std::u16string_view path) {
  // The shell takes a list of paths, each NUL-terminated, ended by one more NUL: one appended here
  // and the string's own terminator.
  std::u16string from(path);
  from += u'\0';

  Platform::ShellFileOperation operation;
  operation.Hwnd = nullptr;
  operation.Func = Platform::FileOpDelete;
  operation.From = from.c_str();
  operation.To = nullptr;
  // Without WantNukeWarning the shell silently deletes for good whatever it cannot recycle (a
  // volume with no Recycle Bin, a cache larger than the bin). With it, the shell asks first.
  operation.Flags = Platform::FileOpFlag::NoConfirmation | Platform::FileOpFlag::AllowUndo |
                    Platform::FileOpFlag::WantNukeWarning;
  operation.AnyOperationsAborted = false;
  operation.NameMappings = nullptr;
  operation.ProgressTitle = nullptr;
  // What the Recycle Bin holds from this path, before and after: its own record of where each
  // item came from. Its count of items is the fallback, and it can mislead (docs/design.md).
  std::uint64_t fromBefore = 0;
  std::uint64_t countBefore = 0;
  const bool lookedBefore = Platform::RecycleBinItemsFrom(path, &fromBefore);
  const bool countedBefore = Platform::RecycleBinItems(path, &countBefore);
  // The keys typed ahead for the next questions are kept before the shell is asked, and those
  // around its call sorted out once it has returned, whatever it did: its window may have taken
  // the keyboard (docs/design.md).
  const Console::GuardedCall called = Console::CallTheShellGuarded(&operation);
  const Platform::ShellCallResult& call = called.Call;
  ShellCallFacts facts;
  facts.Guarded = call.Guarded;
  facts.GuardError = call.GuardError;
  facts.WindowShown = called.WindowShown;
  facts.Answers = called.Answers;
  facts.Aborted = operation.AnyOperationsAborted;
  facts.Result = call.Result;
  facts.Interrupted = call.Interrupted;
  std::uint64_t after = 0;
  if (!call.Guarded) {
    // The shell was not asked: the bin has nothing to say.
  } else if (lookedBefore && Platform::RecycleBinItemsFrom(path, &after)) {
    facts.Bin = after > fromBefore ? BinSaw::Reached : BinSaw::NotReached;
  } else if (countedBefore && Platform::RecycleBinItems(path, &after)) {
    facts.Bin = after > countBefore ? BinSaw::Reached : BinSaw::NotReached;
    facts.BinByCount = true;
  }
  return OutcomeOf(facts);
}

std::u16string KeyboardBusyLine(Console::KeyboardWait seen) {
  return std::u16string(u"This cache was not recycled: the keyboard did not go quiet (") +
         (seen == Console::KeyboardWait::KeyHeld ? u"a key was held down" : u"keys kept coming") +
         u").";
}

std::u16string OutcomeLine(const RecycleOutcome& outcome) {
  const std::u16string lead = u"This cache was not recycled: ";
  switch (outcome.What) {
  case RecycleOutcome::Kind::Unguarded:
    return lead + u"its removal could not be guarded against stray keys (error " +
           Runtime::Decimal(outcome.Error) + u").";
  case RecycleOutcome::Kind::Failed:
    return lead + u"Windows reported error " + Runtime::Decimal(outcome.Error) + u".";
  case RecycleOutcome::Kind::FailedAfterYes:
    return lead + u"Windows reported error " + Runtime::Decimal(outcome.Error) +
           u", and part of it may already have been deleted for good, as you answered in the "
           u"shell's window.";
  case RecycleOutcome::Kind::FailedPartlyRecycled:
    return lead + u"Windows reported error " + Runtime::Decimal(outcome.Error) +
           u", and part of it may be in the Recycle Bin.";
  case RecycleOutcome::Kind::Cancelled:
    return lead + u"the removal was cancelled.";
  case RecycleOutcome::Kind::StoppedAfterYes:
    return lead + u"the removal was stopped after your Yes in the shell's window, and part of it "
                  u"may already have been deleted for good.";
  case RecycleOutcome::Kind::StoppedMaybeAfterYes:
    return lead + u"the removal was stopped in the shell's window; if you answered Yes there "
                  u"first, part of it may already have been deleted for good.";
  case RecycleOutcome::Kind::StoppedPartlyRecycled:
    return lead + u"the removal was stopped partway, and part of it may be in the Recycle Bin.";
  case RecycleOutcome::Kind::CouldNotAsk:
    return lead + u"the Recycle Bin could not take it, and Windows could not ask whether to "
                  u"delete it instead.";
  case RecycleOutcome::Kind::DeletedForGood:
    return u"This cache was deleted for good, as you answered in the shell's window.";
  case RecycleOutcome::Kind::DeletedForGoodByCount:
    return u"This cache was deleted for good, as you answered in the shell's window, as far as "
           u"the Recycle Bin's count of items tells.";
  case RecycleOutcome::Kind::GoneUnknown:
    return u"This cache is gone, after your answer in the shell's window; Windows could not say "
           u"whether it reached the Recycle Bin.";
  case RecycleOutcome::Kind::Recycled:
    break;
  }
  return {};
}

std::u16string UnreadableResourceLine(unsigned id) {
  return u"This cache was not recycled: the program's string " + Runtime::Decimal(id) +
         (id == IDS_VENDOR_PATH ? u" (the vendor path)" : u" (the cache's folder name)") +
         u" could not be read.";
}

void RunBody() {
  ResolveDataFolder();
  Console::SetForeground(Console::Color::LightGreen);
  Runtime::PrintLine(u"Kelvane Temporary Folder Clearing Utility");
  Runtime::PrintLine(u"Copyright (c) 2026 Brindlewood. All rights reserved.");
  Runtime::PrintLine(u"https://www.brindlewood.example/kelvane");
  Runtime::PrintLine(u"");
  Console::SetForeground(Console::Color::LightRed);
  Runtime::PrintLine(u"Press a key to answer queries, you do not need to press enter.");
  Runtime::PrintLine(u"");
  Console::SetForeground(Console::Color::LightGrey);

  Console::DiscardTypeAhead();
  Console::TakeKeyboardBackAtStart();
  for (const CacheQuestion& question : CacheQuestions) {
    if (!AskYesNo(question.Prompt))
      continue;
    unsigned unreadableId = 0;
    std::u16string path = CacheFolderPath(question.FolderNameId, &unreadableId);
    if (path.empty()) {
      Runtime::PrintLine(UnreadableResourceLine(unreadableId));
      continue;
    }
    // A cache that is not there has nothing to remove: no wait, no request, no line.
    if (Platform::FolderIsMissing(path))
      continue;
    // The shell may open a window of its own, which takes the keyboard (docs/design.md).
    const Console::KeyboardWait wait = Console::WaitForQuietKeyboard();
    if (wait != Console::KeyboardWait::Quiet) {
      Runtime::PrintLine(KeyboardBusyLine(wait));
      continue;
    }
    // Looked at again right before the shell is asked: the cache may have gone while the
    // keyboard settled, and the shell would ask about a folder that is not there.
    if (Platform::FolderIsMissing(path))
      continue;
    const RecycleOutcome outcome = RecycleFolder(path);
    const std::u16string line = OutcomeLine(outcome);
    if (!line.empty())
      Runtime::PrintLine(line);
    // Ctrl+C or Ctrl+Break let the call finish; now it ends the process, as it would have.
    if (outcome.Interrupted)
      Runtime::Halt(Platform::InterruptExitCode);
  }

  Runtime::PrintLine(u"That's all, folks!");
  Runtime::PrintLine(u"Press any key to end...");
  Console::NextKey();
}

void ProgramMain() {
  Console::ConsoleStartup();
  // Ctrl+C in the quiet wait after a yes ends the run as it does during the shell's call.
  Platform::EndOnInterrupt();
  RunBody();
  DataFolder.clear();
  Runtime::Halt(0);
}

} // namespace KelvaneTempClear
