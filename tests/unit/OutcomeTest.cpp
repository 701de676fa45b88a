// What became of a cache, from what is known of its shell call: the decision and its line.
#include "KelvaneTempClear.h"
#include "ResourceIds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KelvaneTempClear::BinSaw;
using KelvaneTempClear::OutcomeOf;
using KelvaneTempClear::ShellCallFacts;
using Kind = KelvaneTempClear::RecycleOutcome::Kind;
using Answers = ShellWindowRule::AnswerCounts;

// The answers a window can take, as the guard counts them: {Yes, No, Clicks, Other}.
const Answers None{};
const Answers AltY{1, 0, 0, 0};
const Answers Esc{0, 1, 0, 0};
const Answers Click{0, 0, 1, 0};
const Answers TwoClicks{0, 0, 2, 0};
const Answers AltYThenEsc{1, 1, 0, 0};
const Answers ClickThenEsc{0, 1, 1, 0};

ShellCallFacts Facts(bool shown, Answers answers, bool aborted, int result, BinSaw bin) {
  ShellCallFacts facts;
  facts.WindowShown = shown;
  facts.Answers = answers;
  facts.Aborted = aborted;
  facts.Result = result;
  facts.Bin = bin;
  return facts;
}

// A success after an answer, the bin's folder unreadable: its count decides.
ShellCallFacts ByCount(Answers answers, BinSaw bin) {
  ShellCallFacts facts = Facts(true, answers, false, 0, bin);
  facts.BinByCount = true;
  return facts;
}

TEST(OutcomeTest, WhatBecameOfTheCacheDecidesTheLine) {
  constexpr BinSaw Reached = BinSaw::Reached, NotReached = BinSaw::NotReached,
                   Unknown = BinSaw::Unknown;
  struct Case {
    const char* Name;
    ShellCallFacts Facts;
    Kind Expected;
  };
  ShellCallFacts unguarded;
  unguarded.Guarded = false;
  unguarded.GuardError = 1431;
  const std::vector<Case> Cases = {
      {"no window, success", Facts(false, None, false, 0, Reached), Kind::Recycled},
      {"no window, success, the bin cannot say", Facts(false, None, false, 0, Unknown),
       Kind::Recycled},
      {"the guard failed: the shell was never asked", unguarded, Kind::Unguarded},
      {"no window, a failure", Facts(false, None, false, 124, NotReached), Kind::Failed},
      {"no window, a failure with part in the bin", Facts(false, None, false, 124, Reached),
       Kind::FailedPartlyRecycled},
      {"no window, aborted: the shell could not ask", Facts(false, None, true, 0, NotReached),
       Kind::CouldNotAsk},
      {"No clicked: the one answer stopped it", Facts(true, Click, true, 0, NotReached),
       Kind::Cancelled},
      {"Escape: cancelled", Facts(true, Esc, true, 0, NotReached), Kind::Cancelled},
      {"a window shown, nothing taken, aborted", Facts(true, None, true, 0, NotReached),
       Kind::Cancelled},
      {"Alt+Y, then a stop partway", Facts(true, AltYThenEsc, true, 0, NotReached),
       Kind::StoppedAfterYes},
      {"Alt+Y, then aborted, the bin cannot say", Facts(true, AltY, true, 0, Unknown),
       Kind::StoppedAfterYes},
      {"a click, then Escape, then a stop: maybe after a Yes",
       Facts(true, ClickThenEsc, true, 0, NotReached), Kind::StoppedMaybeAfterYes},
      {"two clicks, then a stop: maybe after a Yes", Facts(true, TwoClicks, true, 0, Unknown),
       Kind::StoppedMaybeAfterYes},
      {"a Cancel in a progress window, part already in the bin",
       Facts(true, Click, true, 0, Reached), Kind::StoppedPartlyRecycled},
      {"Yes clicked, success, not in the bin: deleted for good",
       Facts(true, Click, false, 0, NotReached), Kind::DeletedForGood},
      {"Alt+Y, success, not in the bin", Facts(true, AltY, false, 0, NotReached),
       Kind::DeletedForGood},
      {"Alt+Y, success, the bin's count alone did not rise", ByCount(AltY, NotReached),
       Kind::DeletedForGoodByCount},
      {"a click, success, the bin's count alone rose", ByCount(Click, Reached), Kind::Recycled},
      {"Yes clicked, success, the bin cannot say", Facts(true, Click, false, 0, Unknown),
       Kind::GoneUnknown},
      {"a click in a window that asked nothing, success, in the bin",
       Facts(true, Click, false, 0, Reached), Kind::Recycled},
      {"only Escape taken, success, not in the bin: not a deletion said to be asked for",
       Facts(true, Esc, false, 0, NotReached), Kind::GoneUnknown},
      {"a window that took no answer, success", Facts(true, None, false, 0, NotReached),
       Kind::Recycled},
      {"Yes clicked, then a failure", Facts(true, Click, false, 145, NotReached),
       Kind::FailedAfterYes},
      {"Alt+Y, then a failure, part in the bin", Facts(true, AltY, false, 145, Reached),
       Kind::FailedAfterYes},
      {"a click in a progress window, then a failure, part in the bin",
       Facts(true, Click, false, 145, Reached), Kind::FailedPartlyRecycled},
      {"Escape in a progress window, then a failure", Facts(true, Esc, false, 5, NotReached),
       Kind::Failed},
      {"a window that took no answer, then a failure", Facts(true, None, false, 145, NotReached),
       Kind::Failed},
      {"a window that took no answer, then a failure, part in the bin",
       Facts(true, None, false, 145, Reached), Kind::FailedPartlyRecycled},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(OutcomeOf(c.Facts).What, c.Expected);
  }
}

// Every combination of what can be known, against rules of their own: a line never claims more
// than the facts hold.
TEST(OutcomeTest, NoLineClaimsMoreThanTheFactsHold) {
  const Answers answerSets[] = {None,      AltY,        Esc,          Click,
                                TwoClicks, AltYThenEsc, ClickThenEsc, Answers{0, 0, 0, 1}};
  int combinations = 0;
  for (bool shown : {false, true})
    for (const Answers& answers : answerSets)
      for (bool aborted : {false, true})
        for (int result : {0, 145})
          for (BinSaw bin : {BinSaw::Reached, BinSaw::NotReached, BinSaw::Unknown}) {
            if (!shown && answers.Total() != 0)
              continue; // no window, no answer
            ++combinations;
            const ShellCallFacts facts = Facts(shown, answers, aborted, result, bin);
            const Kind what = OutcomeOf(facts).What;
            SCOPED_TRACE(::testing::Message()
                         << "shown " << shown << " answers " << answers.Yes << answers.No
                         << answers.Clicks << answers.Other << " aborted " << aborted << " result "
                         << result << " bin " << static_cast<int>(bin));
            const bool maybeYes = answers.Yes + answers.Clicks + answers.Other != 0;
            // Said recycled (no line) only when the shell succeeded, and either no window took
            // an answer or the bin got the cache.
            if (what == Kind::Recycled) {
              EXPECT_TRUE(!aborted && result == 0 &&
                          (answers.Total() == 0 || bin == BinSaw::Reached));
            }
            // Deleted for good only after an answer that may have been Yes, a success, and a
            // bin that did not get it.
            if (what == Kind::DeletedForGood || what == Kind::DeletedForGoodByCount) {
              EXPECT_TRUE(maybeYes && !aborted && result == 0 && bin == BinSaw::NotReached);
            }
            // Cancelled only when the one answer, or none, stopped it, with no Yes given.
            if (what == Kind::Cancelled) {
              EXPECT_TRUE(aborted && shown && answers.Yes == 0 && answers.Total() <= 1 &&
                          bin != BinSaw::Reached);
            }
            // After Alt+Y, no stop or failure hides that part may be gone for good.
            if (answers.Yes != 0 && (aborted || result != 0)) {
              EXPECT_TRUE(what == Kind::StoppedAfterYes || what == Kind::FailedAfterYes);
            }
            // A failure is never said to be a success, nor a stop a failure.
            if (result != 0 && !aborted) {
              EXPECT_TRUE(what == Kind::Failed || what == Kind::FailedAfterYes ||
                          what == Kind::FailedPartlyRecycled);
            }
            // Every outcome but a recycle has a line.
            KelvaneTempClear::RecycleOutcome outcome = OutcomeOf(facts);
            EXPECT_EQ(KelvaneTempClear::OutcomeLine(outcome).empty(), what == Kind::Recycled);
          }
  EXPECT_EQ(combinations, 2 * 3 * 2 * 1 + 8 * 2 * 2 * 3);
}

TEST(OutcomeTest, AnUnreadableResourceIsNamedInItsLine) {
  EXPECT_EQ(KelvaneTempClear::UnreadableResourceLine(IDS_VENDOR_PATH),
            u"This cache was not recycled: the program's string 100 (the vendor path) could not "
            u"be read.");
  EXPECT_EQ(KelvaneTempClear::UnreadableResourceLine(IDS_FOLDER_PERMANENT_MAPS),
            u"This cache was not recycled: the program's string 105 (the cache's folder name) "
            u"could not be read.");
}

// The README lists every line a yes can be followed by, as the program writes it, and no other.
TEST(OutcomeTest, TheReadmeListsEveryLineAfterAYes) {
  using KelvaneTempClear::RecycleOutcome;
  const auto narrow = [](const std::u16string& text) {
    return std::string(text.begin(), text.end());
  };
  std::set<std::string> written = {
      narrow(KelvaneTempClear::KeyboardBusyLine(Console::KeyboardWait::KeyHeld)),
      narrow(KelvaneTempClear::KeyboardBusyLine(Console::KeyboardWait::KeysKeptComing)),
      narrow(KelvaneTempClear::UnreadableResourceLine(IDS_FOLDER_TEMPORARY_DREAMS)),
  };
  const struct {
    Kind What;
    std::uint32_t Error;
  } outcomes[] = {
      {Kind::Unguarded, 1431},
      {Kind::Failed, 124},
      {Kind::FailedAfterYes, 145},
      {Kind::FailedPartlyRecycled, 145},
      {Kind::Cancelled, 0},
      {Kind::StoppedAfterYes, 0},
      {Kind::StoppedMaybeAfterYes, 0},
      {Kind::StoppedPartlyRecycled, 0},
      {Kind::CouldNotAsk, 0},
      {Kind::DeletedForGood, 0},
      {Kind::DeletedForGoodByCount, 0},
      {Kind::GoneUnknown, 0},
  };
  for (const auto& row : outcomes) {
    RecycleOutcome outcome;
    outcome.What = row.What;
    outcome.Error = row.Error;
    written.insert(narrow(KelvaneTempClear::OutcomeLine(outcome)));
  }
  std::ifstream file(std::string(KTC_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(file.good());
  std::set<std::string> listed;
  for (std::string line; std::getline(file, line);)
    if (line.rfind("This cache ", 0) == 0)
      listed.insert(line);
  EXPECT_EQ(listed, written);
}

} // namespace
