// The console layer: start-up, colour arithmetic, the read loop around the key rules, the
// discard, the take-back and the quiet wait.
#include "Console.h"
#include "Expectations.h"
#include "FakePlatform.h"
#include "Harness.h"
#include "Runtime.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

namespace VK = Platform::VirtualKey;

using Platform::InputRecord;
namespace EventType = Platform::EventType;
namespace ControlKey = Platform::ControlKey;
using Fake::Held;

// Fixture for tests that share two global states, the fake system in Fake::Sys and the program's
// own in Console::State. SetUp runs once a test, not once a case, so each test that loops over a
// table calls Harness::Reset again for every case; without that, the clock, the read count or a
// held key of one case would leak into the next. A test sets its inputs after the reset, calls the
// console layer, then reads both states to see what happened.
class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override { Harness::Reset(); }
};

// Start-up has two kinds of end here: it returns, perhaps with an I/O error left pending for
// later, or it ends the program with a report. A file as output still returns, with error 6
// pending; having no stream at all ends the program with exit code 1.
TEST_F(ConsoleTest, StartupReadsTheAttributeOrLeavesTheErrorPending) {
  struct Case {
    const char* Name;
    Fake::StreamKind Output;
    std::uint8_t Attribute; // CurrentAttribute afterwards
    std::uint32_t Pending;  // the pending I/O error afterwards
    int ExitCode;           // -1: start-up returned
  };
  const Case Cases[] = {
      {"a console: the low byte of the attributes", Fake::StreamKind::Console, 0xF3, 0, -1},
      {"a file: error 6 pending, attribute 0", Fake::StreamKind::File, 0, 6, -1},
      {"no stream at all: the fatal error before the body", Fake::StreamKind::None, 0, 6, 1},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.Output.Kind = c.Output;
    // The high byte is set on purpose: 0x80F3 cut to its low byte is 0xF3, which the console case
    // expects, so bits above the colours must not disturb the attribute. The other two cases
    // expect 0 although the fake has this value to offer.
    Fake::Sys.ScreenAttributes = 0x80F3;
    EXPECT_EQ(Fake::RunUntilEnd([] { Console::ConsoleStartup(); }), c.ExitCode);
    EXPECT_EQ(Console::State.CurrentAttribute, c.Attribute);
    // The pending error is looked at only when start-up returned. In the fatal case the same
    // column holds the number that the error report must carry.
    if (c.ExitCode == -1) {
      EXPECT_EQ(Runtime::State.PendingIOError, c.Pending);
    } else {
      EXPECT_TRUE(Fake::EndedWithIOErrorReport(c.Pending));
    }
  }
}

// The result is the start's high nibble joined with the colour's low nibble. Colour 0x1C on 0x1F
// gives 0x10 | 0x0C = 0x1C, and colour 0xFF on 0x07 gives 0x00 | 0x0F = 0x0F: the colour's own
// high bits must not reach the background.
TEST_F(ConsoleTest, SetForegroundChangesOnlyTheLowNibble) {
  struct Case {
    const char* Name;
    std::uint8_t Start;
    std::uint8_t Color;
    std::uint8_t Expected;
  };
  constexpr Case Cases[] = {
      // Name                   Start  Color  Expected
      {"white on blue to green", 0x1F, 10, 0x1A},
      {"high bits of colour", 0x1F, 0x1C, 0x1C},
      {"all colour bits", 0x07, 0xFF, 0x0F},
      {"black keeps background", 0xF0, 0, 0xF0},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    // Set after start-up, which stores the attribute it reads from the screen and would overwrite
    // the case's value.
    Console::State.CurrentAttribute = c.Start;
    Console::SetForeground(c.Color);
    EXPECT_EQ(Console::State.CurrentAttribute, c.Expected);
    // The last attribute sent to the console must equal the remembered one, or the next change
    // would be worked out from a background that is not on the screen.
    EXPECT_EQ(Fake::Sys.Attributes.back(), c.Expected);
  }
}

// A key reader case: the records queued, the code expected, and how many records it consumes.
struct KeyCase {
  const char* Name;
  std::vector<InputRecord> Records;
  char16_t Expected;
  // Counts the skipped records and the one that gave the code: four other events and then a letter
  // make 5.
  std::size_t Consumed;
};

// A key-down counts here when its whole 16-bit character is not zero. U+0100 is the telling case:
// its low byte is 0, so a test on that byte alone would take it for a letter without a character,
// skip it and go on to the '!'.
TEST_F(ConsoleTest, NextKeySkipsWhatIsNotAKeyPressWithACharacter) {
  const std::vector<KeyCase> Cases = {
      {"plain letter", {Fake::KeyDown(u'a', 'A')}, u'a', 1},
      {"mouse focus menu size skipped",
       {Fake::OtherEvent(EventType::Mouse), Fake::OtherEvent(EventType::Focus),
        Fake::OtherEvent(EventType::Menu), Fake::OtherEvent(EventType::WindowBufferSize),
        Fake::KeyDown(u'n', 'N')},
       u'n',
       5},
      {"key-up skipped", {Fake::KeyUp(u'y', 'Y'), Fake::KeyDown(u'n', 'N')}, u'n', 2},
      {"enter", {Fake::KeyDown(13, VK::Return)}, 13, 1},
      {"escape", {Fake::KeyDown(27, VK::Escape)}, 27, 1},
      {"backspace", {Fake::KeyDown(8, VK::Back)}, 8, 1},
      {"ctrl+c in mode 0", {Fake::KeyDown(3, 'C', ControlKey::LeftCtrl)}, 3, 1},
      {"shift alone skipped",
       {Fake::KeyDown(0, VK::Shift, ControlKey::Shift),
        Fake::KeyDown(u'Y', 'Y', ControlKey::Shift)},
       u'Y',
       2},
      {"ctrl and alt alone skipped",
       {Fake::KeyDown(0, VK::Control, ControlKey::LeftCtrl),
        Fake::KeyDown(0, VK::Menu, ControlKey::LeftAlt), Fake::KeyDown(u'x', 'X')},
       u'x',
       3},
      {"letter without character skipped",
       {Fake::KeyDown(0, 'A'), Fake::KeyDown(u'b', 'B')},
       u'b',
       2},
      {"whole code unit: r caron", {Fake::KeyDown(u'\u0159')}, u'\u0159', 1},
      {"whole code unit: cyrillic lje", {Fake::KeyDown(u'\u0459')}, u'\u0459', 1},
      {"low byte zero is still a character", {Fake::KeyDown(u'\u0100', 'A')}, u'\u0100', 1},
  };
  for (const KeyCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    Fake::Sys.Keys.assign(c.Records.begin(), c.Records.end());
    Fake::Sys.Keys.push_back(Fake::KeyDown(u'!')); // must not be reached
    EXPECT_EQ(Console::NextKey(), c.Expected);
    // In these cases each read takes one record, so the number of reads shows whether the reader
    // stopped at the right one, even where the code returned is correct.
    EXPECT_EQ(static_cast<std::size_t>(Fake::Sys.ReadCalls), c.Consumed);
    // None of these keys has a second code. One left here would be returned by the next call as if
    // it had been typed.
    EXPECT_EQ(Console::State.Keyboard.PendingKeyCode, 0);
  }
}

// What only the read loop does, over successive NextKey calls: it holds a press's second code for
// the next call, skips what is no key between the halves, and steps again the record that ended a
// lone high surrogate. The rules themselves are the step table's, below.
struct PressCase {
  const char* Name;
  std::vector<InputRecord> Records;
  std::vector<char16_t> Expected; // one per NextKey call; then the sentinel '!' comes next
};

TEST_F(ConsoleTest, NextKeyGivesOnePressPerKeyNotPerRecord) {
  constexpr std::uint16_t F1 = VK::F1;
  const InputRecord yDown = Fake::KeyDown(u'y', 'Y');
  // The two halves of U+1F600, which the console delivers as separate key records with no virtual
  // key. A high half gives its code at once or after a look at what follows, but the low half must
  // not count as a press of its own.
  const InputRecord high = Fake::KeyDown(0xD83D), highUp = Fake::KeyUp(0xD83D);
  const InputRecord low = Fake::KeyDown(0xDE00), lowUp = Fake::KeyUp(0xDE00);
  const std::vector<PressCase> Cases = {
      {"held extended key",
       {Fake::KeyDown(0, F1), Fake::KeyDown(0, F1), Fake::KeyUp(0, F1)},
       {0, 0x3B}},
      {"surrogate pair, each half with its key-up", {high, highUp, low, lowUp}, {0xD83D, 0xDE00}},
      {"surrogate pair without key-ups", {high, low}, {0xD83D, 0xDE00}},
      {"surrogate pair with other records between",
       {high, Fake::OtherEvent(EventType::Focus), highUp, Fake::OtherEvent(EventType::Mouse), low},
       {0xD83D, 0xDE00}},
      {"lone high surrogate, then a key of its own", {high, highUp, yDown}, {0xD83D, u'y'}},
      {"lone high surrogate, then an extended key",
       {high, Fake::KeyDown(0, F1)},
       {0xD83D, 0, 0x3B}},
      {"two high surrogates", {high, high, low}, {0xD83D, 0xD83D, 0xDE00}},
  };
  for (const PressCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    Fake::Sys.Keys.assign(c.Records.begin(), c.Records.end());
    Fake::Sys.Keys.push_back(Fake::KeyDown(u'!', '1', ControlKey::Shift));
    std::vector<char16_t> got;
    // One call for each expected code, so a press of two codes takes two calls. For the held F1
    // the first gives 0 and the second 0x3B; the repeated key-down and the key-up give nothing.
    for (std::size_t i = 0; i < c.Expected.size(); ++i)
      got.push_back(Console::NextKey());
    EXPECT_EQ(got, c.Expected);
    // The sentinel must come straight after the expected codes. A repeat taken for a new press, or
    // a second code left over, would appear here in its place.
    EXPECT_EQ(Console::NextKey(), u'!');
    EXPECT_TRUE(Fake::Sys.Keys.empty());
  }
}

// Keys still down when the discard ends are remembered as held, so their auto-repeats answer
// nothing until a key-up is read; after that the same key counts again. In the Shift and Y case
// the repeat carries 'Y' and the fresh press 'y', so the answer tells which of the two was taken.
TEST_F(ConsoleTest, DiscardTypeAheadDropsWhatCameBeforeTheFirstQuestion) {
  constexpr std::uint16_t Y = 'Y';
  const InputRecord enterDown = Fake::KeyDown(13, VK::Return),
                    enterUp = Fake::KeyUp(13, VK::Return);
  const InputRecord yDown = Fake::KeyDown(u'y', Y), yUp = Fake::KeyUp(u'y', Y);
  const InputRecord nDown = Fake::KeyDown(u'n', 'N');
  struct Case {
    const char* Name;
    std::vector<InputRecord> TypedAhead;
    // Each hold is a key, the time it goes down and the time it comes up, in ms on the fake clock.
    // An Enter held from 0 to 50 is up before the discard ends, so it is not remembered and the
    // next Enter answers.
    std::vector<Fake::KeyHold> Keyboard; // the keys down while the program starts
    std::vector<InputRecord> Typed;      // after the discard
    Held HeldAfter;
    char16_t Answer; // the first key code read
  };
  const std::vector<Case> Cases = {
      {"keys typed ahead answer nothing", {yDown, yUp, yDown, yUp}, {}, {nDown}, Held(), u'n'},
      {"Enter still down from launching: its repeats and key-up answer nothing",
       {enterDown},
       {{VK::Return, 0, Fake::Never}},
       {enterDown, enterDown, enterUp, nDown},
       VK::Return,
       u'n'},
      {"Enter came up during the discard: the next Enter counts",
       {enterDown, enterUp},
       {{VK::Return, 0, 50}},
       {enterDown},
       Held(),
       13},
      {"a Y held from start-up: its repeats and key-up answer nothing, whatever the key",
       {yDown, yDown, yDown},
       {{Y, 0, Fake::Never}},
       {yDown, yDown, yUp, nDown},
       Y,
       u'n'},
      {"Shift and Y held from start-up: each is held",
       {},
       {{VK::Shift, 0, Fake::Never}, {Y, 0, Fake::Never}},
       {Fake::KeyDown(u'Y', Y, ControlKey::Shift), Fake::KeyUp(u'Y', Y), yDown},
       Held({VK::Shift, Y}),
       u'y'},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.Keyboard = c.Keyboard;
    Fake::Sys.TypedAhead.assign(c.TypedAhead.begin(), c.TypedAhead.end());
    Fake::Sys.Keys.assign(c.Typed.begin(), c.Typed.end());
    Console::ConsoleStartup();
    Console::DiscardTypeAhead();
    // This follows the discard, and the checks on held keys below describe the state after both
    // calls. The first question may be read only after them.
    Console::TakeKeyboardBackAtStart();
    EXPECT_TRUE(Fake::Sys.TypedAhead.empty());
    EXPECT_EQ(Console::State.Keyboard.Reader.HeldKeys, c.HeldAfter.Keys);
    // DownAtTakeBack lists keys that the quiet wait passes over. A key held since start-up must
    // not be on it, or the wait could call the keyboard quiet while that key is still down.
    EXPECT_TRUE(Console::State.Keyboard.DownAtTakeBack.none())
        << "the quiet wait still counts them";
    EXPECT_GE(Fake::Sys.Clock, Console::TypeAheadQuietMs) << "the console was quiet a while";
    EXPECT_EQ(Console::NextKey(), c.Answer);
  }
}

// Arriving records restart the quiet time. With records arriving until 25 ms, the last look that
// finds some is at 20, so the discard ends a full quiet time after 20. When they never stop, the
// time limit ends it instead.
TEST_F(ConsoleTest, DiscardTypeAheadWaitsForQuietInputWithinItsBound) {
  struct Case {
    const char* Name;
    std::uint64_t ArrivingUntil; // records keep arriving until then
    std::uint64_t Clock;         // when the discard ends
  };
  const Case Cases[] = {
      {"nothing arrives", 0, Console::TypeAheadQuietMs},
      {"bytes arrive late, as from Wine's terminal", 25, 20 + Console::TypeAheadQuietMs},
      {"a key held in a terminal: the bound", Fake::Never, Console::TypeAheadTimeoutMs},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    Fake::Sys.TypedAheadArrivingUntil = c.ArrivingUntil;
    Console::DiscardTypeAhead();
    EXPECT_EQ(Fake::Sys.Clock, c.Clock);
  }
}

TEST_F(ConsoleTest, WaitForQuietKeyboardWaitsForNoKeyAtAllBoundedOnTheClock) {
  constexpr std::uint16_t Y = 'Y', N = 'N';
  constexpr std::uint64_t Settle = Console::KeyboardSettleMs,
                          Bound = Console::KeyboardQuietTimeoutMs, Poll = Console::KeyboardPollMs;
  // The wait looks every Poll from 0: the last look that sees a key released at t down.
  constexpr auto LastLookBefore = [](std::uint64_t t) { return (t - 1) / Poll * Poll; };
  struct Case {
    const char* Name;
    std::vector<Fake::KeyHold> Keyboard;
    Console::KeyboardWait Seen;
    std::uint64_t Clock;           // when the wait ends
    // With a coarse tick the wait can end only on a multiple of the tick, so the expected time is
    // the bound rounded up. For a bound of 5000 ms and a tick of 16, (5000 + 15) / 16 is 313, and
    // 313 * 16 is 5008.
    std::uint32_t PauseTickMs = 1; // how long the shortest pause lasts
    // Such a key is passed over until a look finds it up. N held from 0 to 100 and again from 200
    // is seen up in between, so the second hold counts and the wait runs to its bound.
    Held DownAtTakeBack = {};      // keys found down when the keyboard was taken back
  };
  // At the bound the result depends on how long a single key was down, not on whether one is down
  // at that moment. A Y released 200 ms before the bound still gives KeyHeld, because too little
  // time is left to settle.
  constexpr Console::KeyboardWait Quiet = Console::KeyboardWait::Quiet,
                                  KeyHeld = Console::KeyboardWait::KeyHeld,
                                  KeptComing = Console::KeyboardWait::KeysKeptComing;
  // Keys tapped from the start, each down 80 ms and up 120 ms, until past the bound.
  std::vector<Fake::KeyHold> taps;
  // The 120 ms between taps is shorter than the settle time, so the wait never completes it. The
  // taps go on to twice the bound so that the wait cannot outlast them.
  for (std::uint64_t at = 0; at < 2 * Bound; at += 200)
    taps.push_back({N, at, at + 80});
  // Y and N by turns, every 100 ms, each down 150 ms.
  std::vector<Fake::KeyHold> rollover;
  // Y is down from 0 to 150, N from 100 to 250, Y again from 200 to 350: some key is always down,
  // yet no key for more than 150 ms. A wait that timed the keyboard as a whole, not key by key,
  // would wrongly report a held key.
  for (std::uint64_t at = 0; at < 2 * Bound; at += 100)
    rollover.push_back({at % 200 == 0 ? Y : N, at, at + 150});
  const std::vector<Case> Cases = {
      {"nothing down: the settle time only", {}, Quiet, Settle},
      {"a stuck key, with Windows' 16 ms tick: the bound is on the clock, not in pauses",
       {{VK::Space, 0, Fake::Never}},
       KeyHeld,
       (Bound + 15) / 16 * 16, // the first look at or past the bound; 500 pauses would be 8 s
       16},
      {"the answering key still down for 120 ms",
       {{Y, 0, 120}},
       Quiet,
       LastLookBefore(120) + Settle},
      {"a key pressed during the settle time",
       {{N, 200, 250}},
       Quiet,
       LastLookBefore(250) + Settle},
      {"rollover: Enter down before the Y comes up",
       {{Y, 0, 100}, {VK::Return, 80, 400}},
       Quiet,
       LastLookBefore(400) + Settle},
      {"the Y pressed again 5 ms after its release, then held",
       {{Y, 0, 100}, {Y, 105, 600}},
       Quiet,
       LastLookBefore(600) + Settle},
      {"the left mouse button held is no key", {{VK::LButton, 0, Fake::Never}}, Quiet, Settle},
      {"the right mouse button held", {{VK::RButton, 0, Fake::Never}}, Quiet, Settle},
      {"the middle mouse button held", {{VK::MButton, 0, Fake::Never}}, Quiet, Settle},
      {"the first X mouse button held", {{VK::XButton1, 0, Fake::Never}}, Quiet, Settle},
      {"the second X mouse button held", {{VK::XButton2, 0, Fake::Never}}, Quiet, Settle},
      {"a key left down at the take-back, its release never seen: passed over",
       {{N, 0, Fake::Never}},
       Quiet,
       Settle,
       1,
       N},
      {"a key left down at the take-back counts again once seen up",
       {{N, 0, 100}, {N, 200, Fake::Never}},
       KeyHeld,
       Bound,
       1,
       N},
      {"a stuck key: the bound ends the wait", {{VK::Space, 0, Fake::Never}}, KeyHeld, Bound},
      {"released too late to settle within the bound", {{Y, 0, Bound - 200}}, KeyHeld, Bound},
      {"keys that keep coming, none held a second", taps, KeptComing, Bound},
      {"rollover that never stops: some key always down, none for a second", rollover, KeptComing,
       Bound},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Fake::Sys.Keyboard = c.Keyboard;
    Fake::Sys.PauseTickMs = c.PauseTickMs;
    // Put in by hand, as no take-back runs in this test, and after the reset so that the reset
    // cannot clear it.
    Console::State.Keyboard.DownAtTakeBack = c.DownAtTakeBack.Keys;
    EXPECT_EQ(Console::WaitForQuietKeyboard(), c.Seen);
    EXPECT_EQ(Fake::Sys.Clock, c.Clock);
    EXPECT_EQ(Fake::Sys.ReadCalls, 0) << "the console's records are left for the next question";
  }
}

// The first call reads both records: it returns the high half and keeps the low one as the pending
// code. The unchanged read count shows that the second call takes its code from there and not from
// the console.
TEST_F(ConsoleTest, TheLowHalfOfAPairIsHeldWithoutReadingAgain) {
  Console::ConsoleStartup();
  Fake::Sys.Keys = {Fake::KeyDown(0xD83D), Fake::KeyDown(0xDE00)};
  EXPECT_EQ(Console::NextKey(), 0xD83D);
  EXPECT_EQ(Console::State.Keyboard.PendingKeyCode, 0xDE00);
  const int reads = Fake::Sys.ReadCalls;
  EXPECT_EQ(Console::NextKey(), 0xDE00);
  EXPECT_EQ(Fake::Sys.ReadCalls, reads);
}

TEST_F(ConsoleTest, NextKeyReadsInModeZeroAndRestoresTheMode) {
  Console::ConsoleStartup();
  Fake::Sys.InputMode = 0x01F7;
  Fake::Sys.Keys = {Fake::OtherEvent(EventType::Focus), Fake::KeyDown(u'q')};
  Console::NextKey();
  // Two records are read, the focus event and the letter, both in mode 0, where Ctrl+C arrives as
  // a plain key. The mode is changed once for the whole call and then put back, not once for each
  // record.
  EXPECT_EQ(Fake::Sys.InputModeDuringRead, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(Fake::Sys.InputModesSet, (std::vector<std::uint32_t>{0, 0x01F7}));
  EXPECT_EQ(Fake::Sys.InputMode, 0x01F7u);
}

// An extended key gives 0 and then its own code. The second call must neither read nor switch the
// input mode, and it must clear the pending code, or 0x3B would come back for ever and the n would
// not be reached.
TEST_F(ConsoleTest, AHeldCodeIsReturnedOnceWithoutTouchingTheConsole) {
  Console::ConsoleStartup();
  Fake::Sys.Keys = {Fake::KeyDown(0, VK::F1), Fake::KeyDown(u'n', 'N')};
  EXPECT_EQ(Console::NextKey(), 0);
  const int reads = Fake::Sys.ReadCalls;
  const std::size_t modes = Fake::Sys.InputModesSet.size();
  EXPECT_EQ(Console::NextKey(), 0x3B) << "F1's extended code";
  EXPECT_EQ(Fake::Sys.ReadCalls, reads);
  EXPECT_EQ(Fake::Sys.InputModesSet.size(), modes);
  EXPECT_EQ(Console::NextKey(), u'n') << "the held code is gone once returned";
}

// A failed read must end the program, since trying again would fail in the same way without end.
// The console's error 109 is reported as it is; the NUL device, with no read error set, is
// reported as error 6.
TEST_F(ConsoleTest, InputThatCannotBeReadIsAFatalIOErrorWithTheModeRestored) {
  struct Case {
    const char* Name;
    Fake::StreamKind Input;
    std::uint32_t ReadError;
    std::uint32_t Reported;
  };
  const Case Cases[] = {
      {"NUL: every read fails at once", Fake::StreamKind::NulDevice, 0, 6},
      {"a console whose input is gone", Fake::StreamKind::Console, 109, 109}, // BROKEN_PIPE
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    // The input is broken only after start-up, so the failure meets NextKey and not the start.
    Fake::Sys.Input.Kind = c.Input;
    Fake::Sys.ReadError = c.ReadError;
    EXPECT_EQ(Fake::RunUntilEnd([] { Console::NextKey(); }), 1) << "not an endless loop";
    EXPECT_EQ(Fake::Sys.ReadCalls, 1);
    // A console's input mode outlasts the process that set it, so ending in mode 0 would leave the
    // shell without line editing or echo.
    EXPECT_EQ(Fake::Sys.InputMode, 0x01F7u) << "the input mode is restored before the end";
    EXPECT_TRUE(Fake::EndedWithIOErrorReport(c.Reported));
  }
}

} // namespace
