// The program body run against the fake system: what the user sees, what the shell is asked.
#include "Console.h"
#include "Expectations.h"
#include "FakePlatform.h"
#include "Harness.h"
#include "KelvaneTempClear.h"
#include "ResourceIds.h"
#include "Runtime.h"
#include "ShellWindowRule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace VK = Platform::VirtualKey;
namespace ControlKey = Platform::ControlKey;

using Names = std::vector<std::u16string>;

// The names stand in question order, and the tests lean on that: a run that recycles the first n
// caches must equal the first n names, and a prefix or suffix of this list serves as an expected
// result.
const Names& AllSix = Fake::FolderNames;

class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override { Harness::Reset(); }

  // Queues one key press (character only) per answer, then the final key.
  static void Answer(std::u16string_view answers) {
    // A press queues two records, key-down and key-up. Six answers make twelve records, and the
    // program reads the release of one answer before it takes the next press.
    for (char16_t c : answers)
      Fake::Press(c);
    // The q is for the closing "Press any key to end..." wait. A run whose input runs out while it
    // waits for a key ends with 1 instead of 0, so a queue without a final key would fail the exit
    // code checks.
    Fake::Press(u'q');
  }
};

TEST_F(ProgramTest, WholeRunShowsEveryLineInItsColour) {
  Answer(u"ynnnnn");
  ASSERT_EQ(Harness::RunProgram(), 0);
  const std::vector<std::string> expected = {
      "attr 0x0A",
      "out Kelvane Temporary Folder Clearing Utility\\n",
      "out Copyright (c) 2026 Brindlewood. All rights reserved.\\n",
      "out https://www.brindlewood.example/kelvane\\n",
      "out \\n",
      "attr 0x0C",
      "out Press a key to answer queries, you do not need to press enter.\\n",
      "out \\n",
      "attr 0x07",
      "out Do you want to delete your ",
      "attr 0x0B",
      "out Temporary Dream",
      "attr 0x07",
      "out  cache? (Y/N)\\n",
      "out y\\n",
      "recycle C:\\ProgramData\\Brindlewood\\Kelvane\\Temporary Dreams",
      "out Do you want to clear the ",
      "attr 0x0B",
      "out Standard Portrait",
      "attr 0x07",
      "out  cache? (Y/N)\\n",
      "out n\\n",
      "out Do you want to delete your ",
      "attr 0x0B",
      "out Animated Portrait",
      "attr 0x07",
      "out  cache? (Y/N)\\n",
      "out n\\n",
      "out Do you want to delete your ",
      "attr 0x0B",
      "out Dynamic Avatar",
      "attr 0x07",
      "out  cache? (Y/N)\\n",
      "out n\\n",
      "out Do you want to delete your ",
      "attr 0x0B",
      "out Permanent Map",
      "attr 0x07",
      "out  cache? (Y/N)\\n",
      "out n\\n",
      "out Do you want to delete your ",
      "attr 0x0B",
      "out Temporary Patch",
      "attr 0x07",
      "out  cache? (Y/N)\\n",
      "out n\\n",
      "out That's all, folks!\\n",
      "out Press any key to end...\\n",
  };
  EXPECT_EQ(Fake::Sys.Transcript, expected);
  EXPECT_EQ(Harness::UnsteppedRecords(), 1u) << "all but the final key's release is read";
  EXPECT_EQ(Console::State.CurrentAttribute, 0x07)
      << "the colour is left as the last prompt set it";
}

TEST_F(ProgramTest, RemovalRequestCarriesEveryFieldTheShellNeeds) {
  Answer(u"ynnnnn");
  ASSERT_EQ(Harness::RunProgram(), 0);
  ASSERT_EQ(Fake::Sys.FileOperations.size(), 1u);
  const Fake::RecordedFileOperation& operation = Fake::Sys.FileOperations[0];
  EXPECT_EQ(operation.Hwnd, nullptr);
  EXPECT_EQ(operation.Func, 3u); // FO_DELETE
  EXPECT_EQ(operation.From,
            std::u16string(u"C:\\ProgramData\\Brindlewood\\Kelvane\\Temporary Dreams\0\0", 53));
  EXPECT_TRUE(operation.ToIsNull);
  // FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_WANTNUKEWARNING: never destroy silently what the
  // shell cannot recycle.
  EXPECT_EQ(operation.Flags, 0x4050);
  EXPECT_FALSE(operation.AnyOperationsAborted);
  EXPECT_EQ(operation.NameMappings, nullptr);
  EXPECT_TRUE(operation.ProgressTitleIsNull);
  EXPECT_EQ(operation.Filter, &ShellWindowRule::FilterOf)
      << "the shell's windows take input only as the rule allows";
  EXPECT_NE(operation.Context, nullptr);
}

TEST_F(ProgramTest, AnswersDecideWhichCachesAreRecycled) {
  struct Case {
    const char* Name;
    std::u16string Answers;
    Names Recycled;
  };
  const std::vector<Case> Cases = {
      {"yes to the first only", u"ynnnnn", {u"Temporary Dreams"}},
      {"all six upper case", u"YYYYYY", AllSix},
      {"all six mixed case", u"yYyYyY", AllSix},
      {"N, n, Enter, Esc, digit, space",
       u"Nn\r\x1B"
       u"7 ",
       {}},
      {"backspace and tab", u"\b\tnnnn", {}},
      {"second and third", u"nyynnn", {u"Portrait Cache", u"Temporary Files"}},
      {"last only", u"nnnnnY", {u"Temporary Patches"}},
      {"characters whose low byte is Y or y", u"\u0159\u0459\u0179\u0159\u0459\u0179", {}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Answer(c.Answers);
    EXPECT_EQ(Harness::RunProgram(), 0);
    EXPECT_EQ(Fake::RecycledFolderNames(), c.Recycled);
  }
}

TEST_F(ProgramTest, EchoIsTheKeyOnItsOwnLineAndOnlyYMeansYes) {
  struct Case {
    const char* Name;
    char16_t Key;
    bool Yes;
    std::string Echo;
  };
  const std::vector<Case> Cases = {
      {"Y", u'Y', true, "Y\n"},
      {"y", u'y', true, "y\n"},
      {"N", u'N', false, "N\n"},
      {"Enter", 13, false, "\r\n"},
      {"Esc", 27, false, "\x1B\n"},
      {"digit", u'1', false, "1\n"},
      {"y with diaeresis", u'\u00FF', false, "\xFF\n"},
      {"r caron, through the code page", u'\u0159', false, "?\n"},
      {"lone low surrogate", 0xDE00, false, "?\n"},
      {"e acute, in the ANSI code page", u'\u00E9', false, "\xE9\n"},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    Fake::Press(c.Key);
    Fake::Sys.Output.Writes.clear();
    EXPECT_EQ(KelvaneTempClear::AskYesNo(u"Q?"), c.Yes);
    EXPECT_EQ(Fake::Sys.Output.Writes, (std::vector<std::string>{"Q?\n", c.Echo}));
  }
}

// A character beyond U+FFFF arrives as two key-downs, the high half and the low half, here with a
// key-up between them. The answer has to span both: taken singly, the halves would echo as two
// question marks, and the second would answer the next question. No key-up follows the low half,
// so its key-down must be enough to complete the answer.
TEST_F(ProgramTest, ASurrogatePairIsEchoedAsOneCharacter) {
  Console::ConsoleStartup();
  Fake::Sys.Keys = {Fake::KeyDown(0xD83D), Fake::KeyUp(0xD83D), Fake::KeyDown(0xDE00)};
  Fake::Sys.Output.Writes.clear();
  EXPECT_FALSE(KelvaneTempClear::AskYesNo(u"Q?"));
  EXPECT_EQ(Fake::Sys.Output.Writes, (std::vector<std::string>{"Q?\n", "?\n"}));
}

// An extended key, by question: the virtual key and state of a key-down event without character.
struct ExtendedAnswer {
  std::uint16_t VirtualKey;
  // Zero means that no Shift, Ctrl or Alt is down.
  std::uint32_t State;
};

TEST_F(ProgramTest, AnExtendedKeyAnswersOnlyItsOwnQuestion) {
  constexpr std::uint32_t Shift = Platform::ControlKey::Shift;
  constexpr std::uint32_t Alt = Platform::ControlKey::LeftAlt;
  struct Case {
    const char* Name;
    int Question; // 1 to 6
    ExtendedAnswer Key;
    std::u16string Others; // the answers to the other five questions, in order
    Names Recycled;
  };
  const std::vector<Case> Cases = {
      {"Shift+F6 holds Y", 1, {VK::F6, Shift}, u"nnnnn", {}},
      {"Alt+2 holds y", 3, {'2', Alt}, u"nnnnn", {}},
      {"F1 then yes",
       2,
       {VK::F1, 0},
       u"yyyyy",
       {u"Temporary Dreams", u"Temporary Files", u"Dynamic Avatars", u"Permanent Maps",
        u"Temporary Patches"}},
      {"Shift+F6 at the last question", 6, {VK::F6, Shift}, u"nnnnn", {}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    std::u16string others = c.Others;
    for (int question = 1; question <= 6; ++question) {
      if (question == c.Question) {
        Fake::Sys.Keys.push_back(Fake::KeyDown(0, c.Key.VirtualKey, c.Key.State));
        continue;
      }
      Fake::Press(others.front());
      others.erase(0, 1);
    }
    Fake::Press(u'q');
    EXPECT_EQ(Harness::RunProgram(), 0);
    EXPECT_EQ(Fake::RecycledFolderNames(), c.Recycled);
    EXPECT_EQ(Harness::UnsteppedRecords(), 1u) << "every key read, each once";
    // The echoes: NUL for the extended key, the others' own characters.
    std::vector<std::string> echoes;
    for (const std::string& write : Fake::Sys.Output.Writes)
      if (write.size() == 2 && write[1] == '\n')
        echoes.push_back(write);
    EXPECT_EQ(echoes.size(), 6u);
    if (echoes.size() == 6u) {
      EXPECT_EQ(echoes[c.Question - 1], std::string("\0\n", 2));
    }
  }
}

TEST_F(ProgramTest, EveryKeyPressAnswersOneQuestionOnly) {
  constexpr std::uint16_t Y = 'Y', N = 'N';
  // Questions 2 to 6 are each answered "y" with its own key-up, so these are recycled whatever
  // answers question 1, as long as it answers only question 1.
  const Names lastFive(AllSix.begin() + 1, AllSix.end());
  struct Case {
    const char* Name;
    std::vector<Platform::InputRecord> FirstAnswer; // the records that answer question 1
  };
  const std::vector<Case> Cases = {
      {"n held down: its repeats answer nothing",
       {Fake::KeyDown(u'n', N), Fake::KeyDown(u'n', N), Fake::KeyDown(u'n', N),
        Fake::KeyUp(u'n', N)}},
      {"an emoji is one key press",
       {Fake::KeyDown(0xD83D), Fake::KeyUp(0xD83D), Fake::KeyDown(0xDE00), Fake::KeyUp(0xDE00)}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.Keys.assign(c.FirstAnswer.begin(), c.FirstAnswer.end());
    for (int question = 2; question <= 6; ++question) {
      Fake::Sys.Keys.push_back(Fake::KeyDown(u'y', Y));
      Fake::Sys.Keys.push_back(Fake::KeyUp(u'y', Y));
    }
    Fake::Press(u'q', 'Q');
    EXPECT_EQ(Harness::RunProgram(), 0);
    EXPECT_EQ(Fake::RecycledFolderNames(), lastFive);
    EXPECT_EQ(Harness::UnsteppedRecords(), 1u) << "all but the final key's release is read";
  }
}

TEST_F(ProgramTest, AHeldYAnswersTheQuestionItWasPressedFor) {
  constexpr std::uint16_t Y = 'Y';
  for (int i = 0; i < 7; ++i) // held through all the questions and the last wait
    Fake::Sys.Keys.push_back(Fake::KeyDown(u'y', Y));
  Fake::Sys.Keys.push_back(Fake::KeyUp(u'y', Y));
  EXPECT_EQ(Harness::RunProgram(), 1) << "the input ran out while question 2 waited";
  EXPECT_EQ(Fake::RecycledFolderNames(), Names{u"Temporary Dreams"});
}

TEST_F(ProgramTest, TheShellIsAskedOnlyOnceTheKeyboardIsQuiet) {
  constexpr std::uint16_t Y = 'Y';
  // The first question is asked once the type-ahead has been discarded.
  constexpr std::uint64_t Asked = Console::TypeAheadQuietMs;
  constexpr std::uint64_t Settle = Console::KeyboardSettleMs;
  constexpr std::uint64_t Bound = Console::KeyboardQuietTimeoutMs;
  // The last look of the wait, every KeyboardPollMs from the yes, that sees a Y held 300 ms down.
  constexpr std::uint64_t LastLook = (300 - 1) / Console::KeyboardPollMs * Console::KeyboardPollMs;
  // Byte for byte, as the transcript shows a write.
  const std::string held = "This cache was not recycled: the keyboard did not go quiet (a key "
                           "was held down).\\n";
  const std::string coming = "This cache was not recycled: the keyboard did not go quiet (keys "
                             "kept coming).\\n";
  // Keys tapped after the yes, each down 80 ms and up 120 ms, until past the bound.
  std::vector<Fake::KeyHold> taps;
  for (std::uint64_t at = Asked; at < Asked + 3 * Bound; at += 200)
    taps.push_back({'N', at, at + 80});
  struct Case {
    const char* Name;
    std::vector<Fake::KeyHold> Keyboard;
    Names Recycled;
    std::vector<std::uint64_t> AskedAt; // the fake clock at each request to the shell
    std::vector<std::string> AfterYes;  // what follows the echo of each yes
  };
  const std::vector<Case> Cases = {
      {"a quiet keyboard: the settle time after each yes",
       {},
       {u"Temporary Dreams", u"Permanent Maps"},
       {Asked + Settle, Asked + 2 * Settle},
       {"recycle", "recycle"}},
      {"the Y held 300 ms past the answer",
       {{Y, Asked + 1, Asked + 300}},
       {u"Temporary Dreams", u"Permanent Maps"},
       {Asked + LastLook + Settle, Asked + LastLook + 2 * Settle},
       {"recycle", "recycle"}},
      {"a stuck key: both caches stay, and the line says so",
       {{VK::Space, 0, Fake::Never}},
       {},
       {},
       {held, held}},
      {"keys that keep coming, none held: the line says so", taps, {}, {}, {coming, coming}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.Keyboard = c.Keyboard;
    for (char16_t answer : std::u16string(u"ynnnyn"))
      Fake::Press(answer, static_cast<std::uint16_t>(answer & ~0x20));
    Fake::Press(u'q', 'Q');
    EXPECT_EQ(Harness::RunProgram(), 0);
    EXPECT_EQ(Fake::RecycledFolderNames(), c.Recycled);
    std::vector<std::uint64_t> askedAt;
    for (const Fake::RecordedFileOperation& operation : Fake::Sys.FileOperations)
      askedAt.push_back(operation.At);
    EXPECT_EQ(askedAt, c.AskedAt) << "a no waits for nothing";
    std::vector<std::string> afterYes;
    const std::vector<std::string>& transcript = Fake::Sys.Transcript;
    for (std::size_t i = 0; i + 1 < transcript.size(); ++i)
      if (transcript[i] == "out y\\n")
        afterYes.push_back(
            transcript[i + 1].rfind("recycle ", 0) == 0 ? "recycle" : transcript[i + 1].substr(4));
    EXPECT_EQ(afterYes, c.AfterYes);
    if (c.Recycled.empty()) {
      EXPECT_EQ(Fake::Sys.Clock, Asked + 2 * Bound);
    }
  }
}

// A request to the shell that opens its window, the user acting in it as acts say, and returns
// closesAfterMs after the answer.
Fake::ShellAnswer ShowsWindow(std::uint64_t closesAfterMs, std::vector<Fake::WindowAct> acts) {
  Fake::ShellAnswer answer;
  answer.ShowsWindow = true;
  answer.ClosesAfterMs = closesAfterMs;
  answer.Acts = std::move(acts);
  return answer;
}

// A request to the shell that takes takesMs and shows nothing.
Fake::ShellAnswer Windowless(std::uint64_t takesMs) {
  Fake::ShellAnswer answer;
  answer.TakesMs = takesMs;
  return answer;
}

// A shell answer with the given guard error, result and abort.
Fake::ShellAnswer Answered(std::uint32_t guardError, int result, bool aborted) {
  Fake::ShellAnswer answer;
  // Nonzero means that the guard against stray keys could not be set up; the row with 1431 expects
  // that the shell is then not asked at all.
  answer.GuardError = guardError;
  answer.Result = result;
  // The abort is separate from the result: the shell can return 0 and still have left the cache
  // where it was, so the result alone does not show success.
  answer.Aborted = aborted;
  return answer;
}

TEST_F(ProgramTest, EveryYesWhoseCacheDidNotReachTheRecycleBinSaysWhatBecameOfIt) {
  using Act = Fake::WindowAct;
  const std::u16string first = Fake::FolderNames[0];
  const std::u16string firstPath = Fake::Sys.FolderPathText + Fake::VendorPath + first;
  const std::string lead = "out This cache was not recycled: ";
  const Act clickYes = {Act::Kind::ClickYes, 1500, 0, 0, 80};
  const Act clickNo = {Act::Kind::ClickNo, 1500, 0, 0, 80};
  const Act altY = {Act::Kind::Key, 1500, 'Y', ControlKey::LeftAlt, 80};
  const Act escape = {Act::Kind::Key, 1500, VK::Escape, 0, 80};
  enum class Folder { There, Missing, GoneDuringTheWait, Unreadable };
  struct Case {
    const char* Name;
    Fake::ShellAnswer Answer; // to the request for the first cache
    Folder First;
    std::vector<std::string> Lines; // what follows the echo of the yes, byte for byte
    bool ShellAsked;
    bool DeletedForGood = false;
    std::vector<Fake::KeyHold> Keyboard = {};
    bool BinReadable = true;
    bool BinFolderReadable = true;
  };
  // Yes clicked, then the deletion stops partway; a click taken by a window that asked nothing.
  Fake::ShellAnswer yesThenFailure = ShowsWindow(0, {clickYes});
  yesThenFailure.Result = 145;
  Fake::ShellAnswer altYThenStopped = ShowsWindow(0, {altY});
  altYThenStopped.AbortsAfterYes = true;
  Fake::ShellAnswer progressClicked = ShowsWindow(0, {clickYes});
  progressClicked.WindowRecycles = true;
  // Yes clicked while another program recycles something; a click in a window that asked
  // nothing while the bin drops an old item to make room.
  Fake::ShellAnswer yesWhileOthersRecycle = ShowsWindow(0, {clickYes});
  yesWhileOthersRecycle.OthersRecycle = 1;
  Fake::ShellAnswer progressClickedBinDrops = progressClicked;
  progressClickedBinDrops.BinDrops = 1;
  // A window that asks nothing and goes by itself after 3 s: merely shown, or with a Tab taken.
  Fake::ShellAnswer progressShown = ShowsWindow(0, {});
  progressShown.ClosesItselfAfterMs = 3000;
  Fake::ShellAnswer progressTabbed = ShowsWindow(0, {{Act::Kind::Key, 1500, VK::Tab, 0, 80}});
  progressTabbed.ClosesItselfAfterMs = 3000;
  const std::string deleted =
      "out This cache was deleted for good, as you answered in the shell's window.\\n";
  const std::vector<Case> Cases = {
      {"recycled: nothing more", Answered(0, 0, false), Folder::There, {}, true},
      {"the guard cannot be installed: the shell is never asked",
       Answered(1431, 0, false),
       Folder::There,
       {lead + "its removal could not be guarded against stray keys (error 1431).\\n"},
       false},
      {"the shell reports failure",
       Answered(0, 0x7C, false),
       Folder::There,
       {lead + "Windows reported error 124.\\n"},
       true},
      {"aborted with no window shown: the shell could not ask",
       Answered(0, 0, true),
       Folder::There,
       {lead + "the Recycle Bin could not take it, and Windows could not ask whether to delete it "
               "instead.\\n"},
       true},
      {"aborted with a failure and no window: the abort is what is said",
       Answered(0, 1223, true),
       Folder::There,
       {lead + "the Recycle Bin could not take it, and Windows could not ask whether to delete it "
               "instead.\\n"},
       true},
      {"No clicked in the shell's window",
       ShowsWindow(0, {clickNo}),
       Folder::There,
       {lead + "the removal was cancelled.\\n"},
       true},
      {"Escape in the shell's window",
       ShowsWindow(0, {escape}),
       Folder::There,
       {lead + "the removal was cancelled.\\n"},
       true},
      {"Yes clicked in the shell's window: deleted for good, and said",
       ShowsWindow(0, {clickYes}),
       Folder::There,
       {deleted},
       true,
       true},
      {"Alt+Y in the shell's window: deleted for good, and said",
       ShowsWindow(0, {altY}),
       Folder::There,
       {deleted},
       true,
       true},
      {"Yes clicked, then the deletion stops with an error: the line says part may be gone",
       yesThenFailure,
       Folder::There,
       {lead + "Windows reported error 145, and part of it may already have been deleted for "
               "good, as you answered in the shell's window.\\n"},
       true,
       true},
      {"Alt+Y, then the deletion is stopped partway: the line says part may be gone",
       altYThenStopped,
       Folder::There,
       {lead + "the removal was stopped after your Yes in the shell's window, and part of it "
               "may already have been deleted for good.\\n"},
       true,
       true},
      {"Yes clicked while another program recycles: deleted for good, said",
       yesWhileOthersRecycle,
       Folder::There,
       {deleted},
       true,
       true},
      {"Yes clicked, the bin's folder unreadable: the count decides, and the line says so",
       ShowsWindow(0, {clickYes}),
       Folder::There,
       {"out This cache was deleted for good, as you answered in the shell's window, as far as "
        "the Recycle Bin's count of items tells.\\n"},
       true,
       true,
       {},
       true,
       false},
      {"a click in a window that asked nothing while the bin drops an old item: recycled",
       progressClickedBinDrops,
       Folder::There,
       {},
       true},
      {"a click taken by a window that asked nothing, then success: the Recycle Bin has it",
       progressClicked,
       Folder::There,
       {},
       true},
      {"Yes clicked, and the Recycle Bin cannot be asked: the line says what is not known",
       ShowsWindow(0, {clickYes}),
       Folder::There,
       {"out This cache is gone, after your answer in the shell's window; Windows could not say "
        "whether it reached the Recycle Bin.\\n"},
       true,
       true,
       {},
       false},
      // With the Recycle Bin unable to say, only the windows' account is left: a window merely
      // shown, or its focus moved, took no answer.
      {"a window shown that asked nothing, then success: recycled, nothing said",
       progressShown,
       Folder::There,
       {},
       true,
       false,
       {},
       false},
      {"a Tab taken in a window that asked nothing, then success: no answer, nothing said",
       progressTabbed,
       Folder::There,
       {},
       true,
       false,
       {},
       false},
      {"a cache whose attributes cannot be read: the shell is asked, and what it says is said",
       Answered(0, 5, false),
       Folder::Unreadable,
       {lead + "Windows reported error 5.\\n"},
       true},
      {"a cache that is not there: not asked for, silently",
       Answered(0, 2, false),
       Folder::Missing,
       {},
       false},
      {"a cache that is not there, with a key stuck down: no wait, no line",
       Answered(0, 0, false),
       Folder::Missing,
       {},
       false,
       false,
       {{VK::Space, 0, Fake::Never}}},
      {"a cache that goes while the keyboard settles: not asked for, silently",
       Answered(0, 0, false),
       Folder::GoneDuringTheWait,
       {},
       false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.ShellAnswers[1] = c.Answer;
    Fake::Sys.Keyboard = c.Keyboard;
    Fake::Sys.RecycleBinReadable = c.BinReadable;
    Fake::Sys.RecycleBinFolderReadable = c.BinFolderReadable && c.BinReadable;
    Fake::Sys.RecycleBin = {u"C:\\Old\\item"}; // one item the bin held before
    Fake::Sys.RecycleBinItems = 1;
    if (c.First == Folder::Missing)
      Fake::Sys.MissingFolders.push_back(firstPath);
    if (c.First == Folder::Unreadable)
      Fake::Sys.UnreadableFolders[firstPath] = 5; // ERROR_ACCESS_DENIED
    if (c.First == Folder::GoneDuringTheWait)
      Fake::Sys.FolderGoneAt[firstPath] = Console::TypeAheadQuietMs + 100;
    Answer(u"ynnnnn");
    EXPECT_EQ(Harness::RunProgram(), 0);
    const std::vector<std::string>& transcript = Fake::Sys.Transcript;
    auto echo = std::find(transcript.begin(), transcript.end(), "out y\\n");
    ASSERT_NE(echo, transcript.end());
    std::vector<std::string> lines;
    for (auto entry = echo + 1; entry != transcript.end() && entry->rfind("out Do you", 0) != 0;
         ++entry)
      if (entry->rfind("recycle ", 0) != 0)
        lines.push_back(*entry);
    EXPECT_EQ(lines, c.Lines);
    EXPECT_EQ(Fake::Sys.FileOperations.size(), c.ShellAsked ? 1u : 0u);
    EXPECT_EQ(Fake::Sys.DeletedForGood.size(), c.DeletedForGood ? 1u : 0u);
    if (c.First == Folder::Missing) {
      EXPECT_EQ(Fake::Sys.Clock, Console::TypeAheadQuietMs) << "nothing waited";
    }
  }
}

// The Recycle Bin is looked at before the call and after it: its folder, else its count of items.
// A look decides only with its like before and after; one that fails on either side leaves the
// other, and both failing leave the bin unable to say.
TEST_F(ProgramTest, TheRecycleBinDecidesOnlyWithTheSameLookBeforeAndAfterTheCall) {
  using Act = Fake::WindowAct;
  const std::string byFolder =
      "out This cache was deleted for good, as you answered in the shell's window.\\n";
  const std::string byCount =
      "out This cache was deleted for good, as you answered in the shell's window, as far as "
      "the Recycle Bin's count of items tells.\\n";
  const std::string unknown =
      "out This cache is gone, after your answer in the shell's window; Windows could not say "
      "whether it reached the Recycle Bin.\\n";
  struct Case {
    const char* Name;
    int FolderLookFails; // 1 before the call, 2 after it
    int CountLookFails;
    std::string Line;
  };
  const Case Cases[] = {
      {"every look answers: the folder decides", 0, 0, byFolder},
      {"the folder fails before: the count decides", 1, 0, byCount},
      {"the folder fails after: the count decides", 2, 0, byCount},
      {"the folder fails before, the count after: nobody can say", 1, 2, unknown},
      {"the folder fails after, the count before: nobody can say", 2, 1, unknown},
      {"the count fails before, the folder answers: the folder decides", 0, 1, byFolder},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.ShellAnswers[1] = ShowsWindow(0, {{Act::Kind::ClickYes, 1500, 0, 0, 80}});
    Fake::Sys.RecycleBin = {u"C:\\Old\\item"};
    Fake::Sys.RecycleBinItems = 1;
    Fake::Sys.FailingBinFolderLook = c.FolderLookFails;
    Fake::Sys.FailingBinCountLook = c.CountLookFails;
    Answer(u"ynnnnn");
    EXPECT_EQ(Harness::RunProgram(), 0);
    const auto echo =
        std::find(Fake::Sys.Transcript.begin(), Fake::Sys.Transcript.end(), "out y\\n");
    ASSERT_NE(echo, Fake::Sys.Transcript.end());
    ASSERT_NE(echo + 2, Fake::Sys.Transcript.end());
    EXPECT_EQ(*(echo + 2), c.Line); // after the request to the shell
  }
}

TEST_F(ProgramTest, AnInterruptDuringTheShellsCallEndsTheRunOnceTheCallIsDone) {
  Fake::ShellAnswer& answer = Fake::Sys.ShellAnswers[1];
  answer.Interrupted = true;
  answer.TakesMs = 2000; // a deletion for good, file by file
  Answer(u"ynnnnn");
  EXPECT_EQ(Harness::RunProgram(), Platform::InterruptExitCode);
  EXPECT_EQ(Fake::RecycledFolderNames(), Names{u"Temporary Dreams"});
  ASSERT_GE(Fake::Sys.Transcript.size(), 2u);
  EXPECT_EQ(Fake::Sys.Transcript.back().rfind("recycle ", 0), 0u) << "no question after the call";
  EXPECT_GE(Fake::Sys.Clock, 2000u) << "the call ran to its end";
}

// The echo of each question answered, in order: the write that follows each prompt's last run.
std::vector<std::string> Echoes() {
  std::vector<std::string> echoes;
  const std::vector<std::string>& transcript = Fake::Sys.Transcript;
  // The transcript spells a newline as two characters, so an entry is four characters of "out ",
  // the echo, and two more: 4 + 2 = 6. "out y\\n" has 7 characters in memory, which leaves one,
  // the y.
  for (std::size_t i = 0; i + 1 < transcript.size(); ++i)
    if (transcript[i] == "out  cache? (Y/N)\\n")
      echoes.push_back(transcript[i + 1].substr(4, transcript[i + 1].size() - 6));
  return echoes;
}

// Strokes for each character of text, one every everyMs from startAt, each held holdMs.
std::vector<Fake::Stroke> Typed(std::u16string_view text, std::uint64_t startAt,
                                std::uint64_t everyMs, std::uint64_t holdMs = 80) {
  std::vector<Fake::Stroke> strokes;
  // Character i goes down at startAt + i * everyMs. For example, six characters from 3000 ms, 500
  // ms apart, go down at 3000, 3500 and so on up to 5500. For a single character the spacing plays
  // no part, so callers pass 0.
  for (std::size_t i = 0; i < text.size(); ++i)
    strokes.push_back(Fake::KeyStroke(text[i], startAt + i * everyMs, holdMs));
  return strokes;
}

std::vector<Fake::Stroke> operator+(std::vector<Fake::Stroke> a,
                                    const std::vector<Fake::Stroke>& b) {
  // The strokes are joined, not sorted by time; the tests here put the earlier ones first.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Whole runs on the keyboard model, with the first cache's request to the shell answered as the
// row says: each key pressed at the console answers the next question, once and in order, and
// nothing of a key pressed into the shell's window answers anything.
TEST_F(ProgramTest, KeysAroundTheShellsCallAnswerTheQuestionsTheyWereTypedFor) {
  using Act = Fake::WindowAct;
  constexpr std::uint32_t Alt = ControlKey::LeftAlt;
  // Question 1 is on screen at 100 ms; its y at 200 ms is up at 280 ms, so the shell is asked
  // once the keyboard has been quiet for the settle time.
  constexpr std::uint64_t Asked = 280 + Console::KeyboardSettleMs;
  constexpr std::uint64_t Opens = Asked + 60; // the shell's window, when it shows one
  const Act altN = {Act::Kind::Key, 1200, 'N', Alt, 80};
  const Act altNHeld = {Act::Kind::Key, 1200, 'N', Alt, 700};
  const Act clickNo = {Act::Kind::ClickNo, 1200, 0, 0, 80};
  const Act earlyN = {Act::Kind::Key, 300, 'N', 0, 80};
  const Act clickNoAfterN = {Act::Kind::ClickNo, 1500, 0, 0, 80}; // a second after N's key-up
  struct Case {
    const char* Name;
    Fake::ShellAnswer Answer;
    std::vector<Fake::Stroke> Typed; // after the y at 200 ms
    std::vector<std::string> Echoes;
    std::vector<Fake::KeyHold> Keyboard = {}; // key states with no records: Wine's stuck keys
    std::uint32_t RecordDelayMs = 0;
  };
  // No clicked after a second, the window on screen 2 s more, and an n pressed offsetMs from the
  // moment the call returns.
  const auto NoThenKeyAroundReturn = [&](std::int64_t offsetMs, std::uint64_t holdMs = 80,
                                         bool lost = false) {
    Fake::ShellAnswer answer = ShowsWindow(2000, {clickNo});
    answer.KeysAroundReturn.push_back({u'n', offsetMs, holdMs, lost});
    return answer;
  };
  // A call that shows no window, and an n pressed 4 ms before it returns.
  const auto KeyBeforeWindowlessReturn = [&] {
    Fake::ShellAnswer answer = Windowless(100);
    answer.KeysAroundReturn.push_back({u'n', -4, 80, false});
    return answer;
  };
  const std::vector<Case> Cases = {
      // Wine never sees the release of a key that answered the window once the window has gone,
      // and keeps it down for good.
      {"Alt+N answered the window, and Wine keeps N down for good",
       ShowsWindow(0, {altN}),
       Typed(u"ynnnnq", Opens + 4000, 1000),
       {"y", "y", "n", "n", "n", "n"},
       {{'N', Opens + 1200, Fake::Never}}},
      {"Alt+N held into the window: its repeats and key-up reach the console while the call "
       "still runs",
       ShowsWindow(2000, {altNHeld}),
       Typed(u"ynnnnq", Opens + 6000, 1000),
       {"y", "y", "n", "n", "n", "n"}},
      {"Alt+N held into the window: its repeats and key-up reach the console after the call",
       ShowsWindow(0, {altNHeld}),
       Typed(u"ynnnnq", Opens + 6000, 1000),
       {"y", "y", "n", "n", "n", "n"}},
      {"keys typed at the console once the window has closed, before the call returns: kept",
       ShowsWindow(2000, {clickNo}),
       Typed(u"yxxxxq", Opens + 1400, 200),
       {"y", "y", "x", "x", "x", "x"}},
      {"an N pressed and released in the window's first second, then typed at the console "
       "before the call returns: that press answers",
       ShowsWindow(2000, {earlyN, clickNoAfterN}),
       Typed(u"nyxxxq", Opens + 1700, 200),
       {"y", "n", "y", "x", "x", "x"}},
      {"n typed ahead before the call, then Alt+N into the window: the n answers question 2",
       ShowsWindow(0, {altN}),
       Typed(u"n", 300, 0) + Typed(u"ynnnq", Opens + 4000, 1000),
       {"y", "n", "y", "n", "n", "n"}},
      {"n going down during a call with no window, and up after it returns: a press of its own",
       Windowless(100),
       Typed(u"n", Asked + 80, 0, 30) + Typed(u"ynnnq", Asked + 1000, 700),
       {"y", "n", "y", "n", "n", "n"}},
      // No clicked, then Wine keeps the window 2 s more before the call returns; the console
      // gets each record 5 ms after the key state.
      {"an n down 4 ms before the call returns, its record not come yet: it answers question 2",
       NoThenKeyAroundReturn(-4),
       Typed(u"ynnnq", Opens + 4500, 700),
       {"y", "n", "y", "n", "n", "n"},
       {},
       5},
      {"an n down 1 ms before the call returns",
       NoThenKeyAroundReturn(-1),
       Typed(u"ynnnq", Opens + 4500, 700),
       {"y", "n", "y", "n", "n", "n"},
       {},
       5},
      {"an n down as the call returns",
       NoThenKeyAroundReturn(0),
       Typed(u"ynnnq", Opens + 4500, 700),
       {"y", "n", "y", "n", "n", "n"},
       {},
       5},
      {"an n held 600 ms from 4 ms before the call returns: one answer, its repeats none",
       NoThenKeyAroundReturn(-4, 600),
       Typed(u"ynnnq", Opens + 4500, 700),
       {"y", "n", "y", "n", "n", "n"},
       {},
       5},
      {"keys queued from one call, then a key typed before the next: it answers after them",
       Windowless(600),
       Typed(u"ynn", Asked + 100, 100) + Typed(u"ynq", 1250, 1500),
       {"y", "y", "n", "n", "y", "n"}},
      // With no window, the take-back waits for a late record too, and the press keeps it.
      {"no window: an n's record 20 ms behind the key state: it answers question 2",
       KeyBeforeWindowlessReturn(),
       Typed(u"ynnnq", Asked + 1000, 700),
       {"y", "n", "y", "n", "n", "n"},
       {},
       20},
      {"no window: an n's record 45 ms behind the key state",
       KeyBeforeWindowlessReturn(),
       Typed(u"ynnnq", Asked + 1000, 700),
       {"y", "n", "y", "n", "n", "n"},
       {},
       45},
      {"an n pressed into a window as it went, whose records never reach the console: it still "
       "answers question 2",
       NoThenKeyAroundReturn(-4, 80, true),
       Typed(u"ynnnq", Opens + 4500, 700),
       {"y", "n", "y", "n", "n", "n"}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.ShellAnswers[1] = c.Answer;
    Fake::Sys.Keyboard = c.Keyboard;
    Fake::Sys.RecordDelayMs = c.RecordDelayMs;
    Fake::Sys.Strokes = Typed(u"y", 200, 0) + c.Typed;
    EXPECT_EQ(Harness::RunProgram(), 0);
    EXPECT_EQ(Echoes(), c.Echoes);
    // Every y is acted on at once: a key Wine keeps down, or one the take-back made up, does not
    // keep the next quiet wait waiting.
    const auto yeses = std::count(c.Echoes.begin(), c.Echoes.end(), "y");
    EXPECT_EQ(Fake::Sys.FileOperations.size(), static_cast<std::size_t>(yeses));
    for (const std::string& entry : Fake::Sys.Transcript)
      EXPECT_EQ(entry.find("did not go quiet"), std::string::npos) << entry;
    EXPECT_TRUE(Fake::Sys.DeletedForGood.empty());
  }
}

TEST_F(ProgramTest, KeysTypedBeforeTheFirstQuestionAnswerNothing) {
  for (char16_t typed : std::u16string(u"yyyyyy"))
    for (const Platform::InputRecord& record : {Fake::KeyDown(typed, 'Y'), Fake::KeyUp(typed, 'Y')})
      Fake::Sys.TypedAhead.push_back(record);
  Answer(u"nynnnn"); // typed once the first question is on screen, as a paste
  EXPECT_EQ(Harness::RunProgram(), 0);
  EXPECT_EQ(Fake::RecycledFolderNames(), Names{u"Portrait Cache"});
  const std::vector<std::string>& transcript = Fake::Sys.Transcript;
  const auto prompt =
      std::find(transcript.begin(), transcript.end(), "out Do you want to delete your ");
  EXPECT_EQ(std::count(prompt, transcript.end(), "out y\\n"), 1) << "only the pasted yes";
}

TEST_F(ProgramTest, AKeyPressedWhileTheTypeAheadIsDiscardedAndStillHeldAnswersNothing) {
  // Y goes down 50 ms in, while the discard runs (question 1 comes once nothing has arrived for
  // the discard's quiet time), and is held 2 s: its auto-repeat reaches question 1.
  Fake::Sys.Strokes = {Fake::KeyStroke(u'y', 50, 2000)};
  const std::vector<Fake::Stroke> answers = Typed(u"nnnnnnq", 3000, 500);
  Fake::Sys.Strokes.insert(Fake::Sys.Strokes.end(), answers.begin(), answers.end());
  EXPECT_EQ(Harness::RunProgram(), 0);
  EXPECT_EQ(Echoes(), (std::vector<std::string>{"n", "n", "n", "n", "n", "n"}));
  EXPECT_TRUE(Fake::Sys.FileOperations.empty());
}

TEST_F(ProgramTest, TheFinalWaitTakesAPressOfItsOwn) {
  const Platform::InputRecord nDown = Fake::KeyDown(u'n', 'N'), nUp = Fake::KeyUp(u'n', 'N');
  struct Case {
    const char* Name;
    std::vector<Platform::InputRecord> AfterFiveNos; // question 6's answer and the final wait
    std::size_t Unread;
    Console::KeyCode HeldAtEnd; // the second code the final wait's NextKey left held
  };
  const std::vector<Case> Cases = {
      {"the last answer held: its repeat does not end the run",
       {nDown, nDown, nUp, Fake::KeyDown(u'q', 'Q')},
       0,
       0},
      {"an extended key ends it, its code held",
       {nDown, nUp, Fake::KeyDown(0, VK::F1), Fake::KeyDown(u'!')},
       1,
       0x3B},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    for (int question = 1; question <= 5; ++question)
      Fake::Press(u'n', 'N');
    Fake::Sys.Keys.insert(Fake::Sys.Keys.end(), c.AfterFiveNos.begin(), c.AfterFiveNos.end());
    EXPECT_EQ(Harness::RunProgram(), 0);
    EXPECT_EQ(Fake::Sys.Keys.size(), c.Unread);
    EXPECT_EQ(Console::State.Keyboard.PendingKeyCode, c.HeldAtEnd);
  }
}

TEST_F(ProgramTest, OutputToAFileGetsTheFirstLineAndTheRunStops) {
  Fake::Sys.Output.Kind = Fake::StreamKind::File;
  Answer(u"yyyyyy");
  EXPECT_EQ(Harness::RunProgram(), 1);
  EXPECT_EQ(Fake::Sys.Output.Written, "Kelvane Temporary Folder Clearing Utility\n");
  EXPECT_TRUE(Fake::EndedWithIOErrorReport(6));
  EXPECT_EQ(Fake::Sys.ReadCalls, 0);
  EXPECT_TRUE(Fake::Sys.FileOperations.empty());
}

TEST_F(ProgramTest, InputThatIsNotAConsoleEndsTheRunWithNothingRemoved) {
  Fake::Sys.Input.Kind = Fake::StreamKind::Pipe;
  EXPECT_EQ(Harness::RunProgram(), 1);
  EXPECT_EQ(Fake::Sys.ReadCalls, 1);
  EXPECT_NE(Fake::Sys.Output.Written.find("Temporary Dream cache? (Y/N)\n"), std::string::npos);
  EXPECT_TRUE(Fake::EndedWithIOErrorReport(6));
  EXPECT_TRUE(Fake::Sys.FileOperations.empty());
}

TEST_F(ProgramTest, InputThatRunsOutMidwayKeepsOnlyTheAnswersGiven) {
  Fake::Press(u'y');
  Fake::Press(u'y'); // then the input fails like a closed pipe
  EXPECT_EQ(Harness::RunProgram(), 1);
  EXPECT_EQ(Fake::RecycledFolderNames(), (Names{u"Temporary Dreams", u"Portrait Cache"}));
}

TEST_F(ProgramTest, StartupStopsBeforeTheBodyWhenAStreamIsMissing) {
  struct Case {
    const char* Name;
    Fake::Stream Fake::System::*Missing;
    bool Reported; // the report needs standard error
  };
  const Case Cases[] = {
      {"no standard input", &Fake::System::Input, true},
      {"no standard output", &Fake::System::Output, true},
      {"no standard error", &Fake::System::Error, false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    (Fake::Sys.*c.Missing).Kind = Fake::StreamKind::None;
    Answer(u"yyyyyy");
    EXPECT_EQ(Harness::RunProgram(), 1);
    EXPECT_EQ(Fake::Sys.Output.Written, "") << "not even the banner's first line";
    EXPECT_TRUE(Fake::Sys.Attributes.empty());
    EXPECT_EQ(Fake::Sys.ReadCalls, 0);
    EXPECT_TRUE(Fake::Sys.FileOperations.empty());
    if (c.Reported) {
      EXPECT_TRUE(Fake::EndedWithIOErrorReport(6));
    }
  }
}

TEST_F(ProgramTest, AFailedReadOrWriteAtAnyPointEndsTheRunThere) {
  struct Sweep {
    const char* Name;
    std::function<int()> Calls;        // how many such calls the run made
    std::function<void(int)> FailCall; // makes the call with that number fail
    std::uint32_t Error;
    int AtLeast; // calls in a whole run of six yeses
  };
  const Sweep Sweeps[] = {
      {"console read", [] { return Fake::Sys.ReadCalls; },
       [](int n) {
         Fake::Sys.FailingRead = n;
         Fake::Sys.FailingReadError = 109; // ERROR_BROKEN_PIPE
       },
       109, 13}, // a key-down and a key-up a question, and the final key
      {"output write", [] { return Fake::Sys.Output.WriteCalls; },
       [](int n) {
         Fake::Sys.Output.FailingWrite = n;
         Fake::Sys.Output.WriteError = 112; // ERROR_DISK_FULL
       },
       112, 6 * 4}, // four writes a question at least
  };
  for (const Sweep& sweep : Sweeps) {
    SCOPED_TRACE(sweep.Name);
    Harness::Reset();
    Answer(u"yyyyyy");
    ASSERT_EQ(Harness::RunProgram(), 0);
    const int calls = sweep.Calls();
    ASSERT_GE(calls, sweep.AtLeast);
    for (int failing = 1; failing <= calls; ++failing) {
      SCOPED_TRACE("call " + std::to_string(failing) + " fails");
      Harness::Reset();
      Answer(u"yyyyyy");
      sweep.FailCall(failing);
      EXPECT_EQ(Harness::RunProgram(), 1);
      EXPECT_TRUE(Fake::EndedWithIOErrorReport(sweep.Error));
      EXPECT_EQ(sweep.Calls(), failing) << "no such call after the failure";
      EXPECT_EQ(Fake::Sys.InputMode, 0x01F7u) << "the input mode is restored";
      // Each removal follows its own echoed yes; none follows the failure.
      const auto yesEchoes = std::count(Fake::Sys.Output.Writes.begin(),
                                        Fake::Sys.Output.Writes.end(), std::string("y\n"));
      EXPECT_EQ(Fake::RecycledFolderNames(), Names(AllSix.begin(), AllSix.begin() + yesEchoes));
    }
  }
}

TEST_F(ProgramTest, TheReportIsInTheOemCodePageAndTheTextInTheAnsiOne) {
  Fake::Sys.ModulePath = u"C:\\Tools\\Kelvan\u00E9.exe";
  Fake::Sys.Input.Kind = Fake::StreamKind::Pipe;
  EXPECT_EQ(Harness::RunProgram(), 1);
  EXPECT_TRUE(Fake::EndedWithIOErrorReport(6, "Kelvan\x82.exe"));
}

TEST_F(ProgramTest, DataFolderMustBeAnAbsolutePathTheShellVouchedFor) {
  struct Case {
    const char* Name;
    bool Succeeds;
    std::u16string Path;
    bool Runs;
  };
  const std::vector<Case> Cases = {
      {"drive path", true, u"C:\\ProgramData", true},
      {"UNC path", true, u"\\\\server\\share\\ProgramData", true},
      {"failure with a path in the buffer", false, u"C:\\ProgramData", false},
      {"failure with nothing", false, u"", false},
      {"success with an empty path", true, u"", false},
      {"rooted on the current drive", true, u"\\ProgramData", false},
      {"relative to the current folder", true, u"ProgramData", false},
      {"drive-relative", true, u"C:ProgramData", false},
      {"three backslashes", true, u"\\\\\\x", false},
      {"a digit for a drive letter", true, u"1:\\x", false},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.FolderPathSucceeds = c.Succeeds;
    Fake::Sys.FolderPathText = c.Path;
    Answer(u"yyyyyy");
    EXPECT_EQ(Harness::RunProgram(), c.Runs ? 0 : 1);
    EXPECT_TRUE(Fake::Sys.FolderBufferWasClear);
    if (c.Runs) {
      EXPECT_EQ(Fake::RecycledFolderNames(), AllSix);
      continue;
    }
    EXPECT_TRUE(Fake::Sys.FileOperations.empty());
    EXPECT_TRUE(Fake::Sys.Attributes.empty()) << "the colour is left alone";
    EXPECT_EQ(Fake::Sys.ReadCalls, 0);
    EXPECT_EQ(Fake::Sys.Output.Written, "");
    EXPECT_EQ(Fake::Sys.Error.Written,
              "Cannot find the machine-wide application data folder. Nothing was removed.\n");
  }
}

TEST_F(ProgramTest, DataFolderIsTakenUpToTheFirstNul) {
  Fake::Sys.FolderPathText = std::u16string(u"D:\\Data\0junk", 12);
  Answer(u"ynnnnn");
  ASSERT_EQ(Harness::RunProgram(), 0);
  const std::vector<std::string>& transcript = Fake::Sys.Transcript;
  EXPECT_NE(std::find(transcript.begin(), transcript.end(),
                      "recycle D:\\Data\\Brindlewood\\Kelvane\\Temporary Dreams"),
            transcript.end());
}

TEST_F(ProgramTest, StringResourcesAreUsedWholeOrNotAtAll) {
  const std::u16string longName(600, u'x');
  struct Case {
    const char* Name;
    std::map<unsigned, std::optional<std::u16string>> Strings; // none: the resource is missing
    Names Recycled;                                            // every question answered yes
    std::vector<std::string> Lines = {}; // each yes whose path could not be made says so
  };
  const std::string vendor =
      "out This cache was not recycled: the program's string 100 (the vendor path) could not be "
      "read.\\n";
  const auto folder = [](unsigned id) {
    return "out This cache was not recycled: the program's string " + std::to_string(id) +
           " (the cache's folder name) could not be read.\\n";
  };
  const std::vector<Case> Cases = {
      {"folder names that fail to load are never recycled",
       {{IDS_FOLDER_TEMPORARY_DREAMS, std::nullopt}, {IDS_FOLDER_PERMANENT_MAPS, std::nullopt}},
       {u"Portrait Cache", u"Temporary Files", u"Dynamic Avatars", u"Temporary Patches"},
       {folder(IDS_FOLDER_TEMPORARY_DREAMS), folder(IDS_FOLDER_PERMANENT_MAPS)}},
      {"a vendor path that fails to load recycles nothing",
       {{IDS_VENDOR_PATH, std::nullopt}},
       {},
       std::vector<std::string>(6, vendor)},
      {"a long translated name is used whole",
       {{IDS_FOLDER_TEMPORARY_DREAMS, longName}},
       {longName, u"Portrait Cache", u"Temporary Files", u"Dynamic Avatars", u"Permanent Maps",
        u"Temporary Patches"}},
      {"a name with a NUL inside is never used",
       {{IDS_FOLDER_TEMPORARY_DREAMS, std::u16string(u"Temporary\0Dreams", 17)}},
       {u"Portrait Cache", u"Temporary Files", u"Dynamic Avatars", u"Permanent Maps",
        u"Temporary Patches"},
       {folder(IDS_FOLDER_TEMPORARY_DREAMS)}},
      {"a vendor path with a NUL inside is never used",
       {{IDS_VENDOR_PATH, std::u16string(u"\\Brindlewood\0\\Kelvane\\", 22)}},
       {},
       std::vector<std::string>(6, vendor)},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    for (const auto& [id, text] : c.Strings) {
      if (text)
        Fake::Sys.Strings[id] = *text;
      else
        Fake::Sys.Strings.erase(id);
    }
    Answer(u"yyyyyy");
    EXPECT_EQ(Harness::RunProgram(), 0);
    EXPECT_EQ(Fake::RecycledFolderNames(), c.Recycled);
    std::vector<std::string> lines;
    for (const std::string& entry : Fake::Sys.Transcript)
      if (entry.rfind("out This cache was not recycled: the program's", 0) == 0)
        lines.push_back(entry);
    EXPECT_EQ(lines, c.Lines);
  }
}

} // namespace
