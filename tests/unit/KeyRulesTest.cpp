// The key rules on their own, as pure functions: the key reader's steps over a run of records,
// and the sorting of the records that reached the console during the shell's call.
#include "KeyRules.h"
#include "Expectations.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Fake::Held;
using Platform::InputRecord;
namespace EventType = Platform::EventType;
namespace ControlKey = Platform::ControlKey;
namespace VK = Platform::VirtualKey;

// The key reader's rules on their own: each row steps a fresh reader through its records, stepping
// a record again when the step asks, and lists the presses it yields.
struct StepCase {
  const char* Name;
  Held HeldAtStart; // the keys the reader starts with as held
  std::vector<InputRecord> Records;
  std::vector<std::pair<char16_t, char16_t>> Presses; // {Code, Second}, in order
  Held HeldAtEnd;
  Held WindowHeldAtStart = {}; // of HeldAtStart, those pressed into the shell's window
};

// Takes the record by value and changes the copy, so the shared records such as yDown stay as they
// are for the other rows.
InputRecord Repeated(InputRecord record, std::uint16_t count) {
  record.RepeatCount = count;
  return record;
}

// Changes the virtual key and leaves the character alone, which lets one surrogate half stand for
// a VK_PACKET event or for a physical key.
InputRecord WithVirtualKey(InputRecord record, std::uint16_t virtualKey) {
  record.VirtualKeyCode = virtualKey;
  return record;
}

TEST(KeyRulesTest, StepKeyReaderYieldsOnePressPerKeyPress) {
  const Held None;
  constexpr std::uint16_t Y = 'Y', N = 'N', X = 'X';
  constexpr std::uint32_t Alt = ControlKey::LeftAlt;
  const InputRecord yDown = Fake::KeyDown(u'y', Y), yUp = Fake::KeyUp(u'y', Y);
  const InputRecord nDown = Fake::KeyDown(u'n', N), nUp = Fake::KeyUp(u'n', N);
  const InputRecord high = Fake::KeyDown(0xD83D), low = Fake::KeyDown(0xDE00);
  const InputRecord enterDown = Fake::KeyDown(13, VK::Return),
                    enterUp = Fake::KeyUp(13, VK::Return);
  const InputRecord focus = Fake::OtherEvent(EventType::Focus);
  // Alt+numpad 1, 2, 1: the digits carry no character, and the "y" they make comes on Alt's key-up.
  const std::vector<InputRecord> altNumpadY = {
      Fake::KeyDown(0, VK::Menu, Alt), Fake::KeyDown(0, VK::Numpad1, Alt),
      Fake::KeyUp(0, VK::Numpad1),     Fake::KeyDown(0, VK::Numpad2, Alt),
      Fake::KeyUp(0, VK::Numpad2),     Fake::KeyDown(0, VK::Numpad1, Alt),
      Fake::KeyUp(0, VK::Numpad1),     Fake::KeyUp(u'y', VK::Menu)};
  std::vector<InputRecord> altNumpadThenN = altNumpadY;
  altNumpadThenN.push_back(nDown);
  // The same with Num Lock off: the keypad's 1 and 2 arrive as End and Down, without the
  // enhanced-key flag that the grey keys carry.
  const std::vector<InputRecord> altKeypadNumLockOff = {
      Fake::KeyDown(0, VK::Menu, Alt), Fake::KeyDown(0, VK::End, Alt),
      Fake::KeyUp(0, VK::End),         Fake::KeyDown(0, VK::Down, Alt),
      Fake::KeyUp(0, VK::Down),        Fake::KeyDown(0, VK::End, Alt),
      Fake::KeyUp(0, VK::End),         Fake::KeyUp(u'y', VK::Menu)};
  const std::vector<StepCase> Cases = {
      {"a press and its key-up", None, {yDown, yUp}, {{u'y', 0}}, None},
      {"typed ahead, each with its key-up",
       None,
       {yDown, yUp, yDown, yUp, yDown},
       {{u'y', 0}, {u'y', 0}, {u'y', 0}},
       Y},
      {"another key in between: the held key's next key-down is a new press",
       None,
       {yDown, nDown, yDown},
       {{u'y', 0}, {u'n', 0}, {u'y', 0}},
       Y},
      {"Shift held across two presses",
       None,
       {Fake::KeyDown(0, VK::Shift, ControlKey::Shift), Fake::KeyDown(u'Y', Y, ControlKey::Shift),
        Fake::KeyUp(u'Y', Y), Fake::KeyDown(0, VK::Shift, ControlKey::Shift),
        Fake::KeyDown(u'Y', Y, ControlKey::Shift)},
       {{u'Y', 0}, {u'Y', 0}},
       Y},
      {"characters without a virtual key are never repeats",
       None,
       {Fake::KeyDown(u'\u0159'), Fake::KeyDown(u'\u0159')},
       {{u'\u0159', 0}, {u'\u0159', 0}},
       None},
      {"lone low surrogate", None, {low, Fake::KeyUp(0xDE00)}, {{0xDE00, 0}}, None},
      {"held key: repeats yield nothing until its key-up",
       None,
       {yDown, yDown, yDown, yUp, yDown},
       {{u'y', 0}, {u'y', 0}},
       Y},
      {"repeat count above 1 is one press", None, {Repeated(yDown, 3)}, {{u'y', 0}}, Y},
      {"rollover: both keys count", None, {yDown, nDown, yUp, nUp}, {{u'y', 0}, {u'n', 0}}, None},
      {"rollover: the first key's key-up leaves the second held",
       None,
       {yDown, nDown, yUp, nDown},
       {{u'y', 0}, {u'n', 0}},
       N},
      {"extended key: 0, then its code", None, {Fake::KeyDown(0, VK::F1)}, {{0, 0x3B}}, VK::F1},
      {"surrogate pair", None, {high, low}, {{0xD83D, 0xDE00}}, None},
      {"a held key's repeat between the halves of a pair",
       None,
       {nDown, high, nDown, low},
       {{u'n', 0}, {0xD83D, 0xDE00}},
       N},
      {"halves sent as VK_PACKET, without key-ups",
       None,
       {WithVirtualKey(high, VK::Packet), WithVirtualKey(low, VK::Packet)},
       {{0xD83D, 0xDE00}},
       None},
      {"a pair on one key-down: both halves with the key's virtual key",
       None,
       {WithVirtualKey(high, X), WithVirtualKey(low, X), Fake::KeyUp(0, X)},
       {{0xD83D, 0xDE00}},
       None},
      {"a pair on one key-down, then that key's auto-repeat",
       None,
       {WithVirtualKey(high, X), WithVirtualKey(low, X), WithVirtualKey(high, X),
        WithVirtualKey(low, X)},
       {{0xD83D, 0xDE00}},
       X},
      {"lone high surrogate, then a key of its own",
       None,
       {high, yDown},
       {{0xD83D, 0}, {u'y', 0}},
       Y},
      {"two high surrogates", None, {high, high, low}, {{0xD83D, 0}, {0xD83D, 0xDE00}}, None},
      {"text without a physical key is no repeat and keeps the hold",
       None,
       {yDown, Fake::KeyDown(u'\u0159'), yDown},
       {{u'y', 0}, {u'\u0159', 0}},
       Y},
      {"a key held into the shell's window keeps its hold across a focus record: its repeats "
       "answer nothing, its key-up ends the hold",
       N,
       {focus, nDown, nDown, nUp, nDown},
       {{u'n', 0}},
       N,
       N},
      {"focus record: a key-up lost to another window",
       None,
       {yDown, focus, yDown},
       {{u'y', 0}, {u'y', 0}},
       Y},
      {"key-up found late, after a repeat",
       None,
       {yDown, yDown, yUp, yDown},
       {{u'y', 0}, {u'y', 0}},
       Y},
      {"key-up of another key keeps the hold", None, {yDown, nUp, yDown}, {{u'y', 0}}, Y},
      {"Enter held from launching: its repeats and key-up answer nothing",
       VK::Return,
       {enterDown, enterDown, enterUp, yDown},
       {{u'y', 0}},
       Y},
      {"Enter released after launching: the lone key-up answers nothing",
       None,
       {enterUp, yDown},
       {{u'y', 0}},
       Y},
      {"Alt+numpad: the character on Alt's key-up answers nothing", None, altNumpadY, {}, None},
      {"Alt+numpad, then a key", None, altNumpadThenN, {{u'n', 0}}, N},
      {"Alt+keypad with Num Lock off: answers nothing", None, altKeypadNumLockOff, {}, None},
      {"Alt with the grey End and Down keys: their own Alt codes",
       None,
       {Fake::KeyDown(0, VK::End, Alt | ControlKey::EnhancedKey),
        Fake::KeyDown(0, VK::Down, Alt | ControlKey::EnhancedKey)},
       {{0, 0x9F}, {0, 0xA0}},
       VK::Down},
      {"dead key before a letter it cannot take: two characters, one press",
       None,
       {Fake::KeyDown(0, VK::Oem7), Fake::KeyUp(0, VK::Oem7), Fake::KeyDown(u'\'', X),
        Fake::KeyDown(u'x', X), Fake::KeyUp(u'x', X)},
       {{u'\'', 0}},
       None},
  };
  for (const StepCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    KeyRules::KeyReaderState state;
    state.HeldKeys = c.HeldAtStart.Keys;
    state.WindowHeld = c.WindowHeldAtStart.Keys;
    std::vector<std::pair<char16_t, char16_t>> presses;
    for (const InputRecord& record : c.Records) {
      for (bool again = true; again;) {
        const KeyRules::KeyReaderStep step = KeyRules::StepKeyReader(state, record);
        state = step.State;
        again = step.StepAgain;
        if (step.Press)
          presses.emplace_back(step.Press->Code, step.Press->Second);
      }
    }
    EXPECT_EQ(presses, c.Presses);
    EXPECT_EQ(state.HeldKeys, c.HeldAtEnd.Keys);
  }
}

// A queue of the key reader as a line: a key record as its virtual key's letter and v (down) or
// ^ (up), a made-up key-down as its letter and * , any other record as "R", a mark as +K (hold
// begins) or -K (hold ends), for Y and N only: the rows name no other key, and every other key is
// up and mentioned by no record, so its hold ends at the call.
std::string Line(const std::vector<KeyRules::QueuedInput>& queue) {
  std::string line;
  for (const KeyRules::QueuedInput& entry : queue) {
    if (!line.empty())
      line += ' ';
    if (!entry.IsMark) {
      const InputRecord& record = entry.Record;
      line += record.EventType == EventType::Key
                  ? std::string(1, static_cast<char>(record.VirtualKeyCode)) +
                        (record.RepeatCount == 0 ? "*"
                         : record.KeyDown        ? "v"
                                                 : "^")
                  : "R";
      continue;
    }
    std::string marks;
    for (std::size_t key : {'N', 'Y'}) {
      if (entry.Hold.test(key))
        marks += std::string(marks.empty() ? "" : " ") + "+" + static_cast<char>(key);
      if (entry.Release.test(key))
        marks += std::string(marks.empty() ? "" : " ") + "-" + static_cast<char>(key);
    }
    line += marks;
  }
  return line;
}

TEST(KeyRulesTest, AfterTheShellsCallEveryPressCountsOnce) {
  constexpr std::uint16_t Y = 'Y', N = 'N';
  const InputRecord yDown = Fake::KeyDown(u'y', Y), yUp = Fake::KeyUp(u'y', Y);
  const InputRecord nDown = Fake::KeyDown(u'n', N), nUp = Fake::KeyUp(u'n', N);
  const InputRecord focus = Fake::OtherEvent(EventType::Focus);
  struct Case {
    const char* Name;
    std::vector<InputRecord> Arrived;
    Held PressedIntoWindow; // and not released there, after PressedAfter of the records
    Held Down;              // down as the call returned; every other key is up
    std::string Queue;
    std::uint32_t PressedAfter = 0;
    Held ReleasedUnseen = {}; // released in the window after ReleasedAfter of the records
    std::uint32_t ReleasedAfter = 0;
    Held DownAtTakeBackBefore = {};
    Held DownAtTakeBackAfter = {};
    bool WindowShown = true;
    std::size_t ArrivedByReturn = static_cast<std::size_t>(-1); // the rest came during the wait
    std::vector<KeyRules::WindowKeys::Press> Earlier = {};
  };
  const std::vector<Case> Cases = {
      {"nothing arrived, nothing down: every hold ends", {}, {}, {}, "-N -Y"},
      {"a key-down waiting, its key still down: a press of its own", {nDown}, {}, N, "-Y Nv"},
      {"a key typed at the console, down and up", {yDown, yUp}, {}, {}, "-N Yv Y^"},
      {"the window's key: held, its repeats and key-up go, what follows stays",
       {nDown, nDown, nUp, yDown, yUp},
       N,
       {},
       "+N -N Yv Y^"},
      {"the window's key pressed again after its key-up: that press stays",
       {nDown, nUp, nDown},
       N,
       N,
       "-Y +N -N Nv"},
      {"the window's key, its key-up still to come: its repeats go, and it stays held; the quiet "
       "wait passes over it",
       {nDown, nDown},
       N,
       N,
       "-Y +N",
       0,
       {},
       0,
       {},
       N},
      {"the window's key, with no record of it yet: held", {}, N, {}, "-Y +N"},
      {"a key typed at the console, released in the window, then pressed there and still down: "
       "its console press answers, and the quiet wait passes over the window's press",
       {nDown},
       N,
       N,
       "-Y Nv -N +N",
       1,
       N,
       1,
       {},
       N},
      {"a key pressed and released in the window leaves nothing: a press at the console stays",
       {nDown, nUp},
       {},
       {},
       "-Y Nv N^"},
      {"a key down, its press seen by no window and its record not come: a made-up press, then "
       "held, so that its late record reads as its repeat",
       {yDown, yUp},
       {},
       N,
       "Yv Y^ -N N* +N",
       0,
       {},
       0,
       {},
       {}},
      {"two such keys: both answer, each held",
       {},
       {},
       {Y, N},
       "-N N* -Y Y* +N +Y",
       0,
       {},
       0,
       {},
       {}},
      {"a focus record of a call that showed a window goes: the guard saw what the window did",
       {focus, yDown},
       N,
       {},
       "+N Yv"},
      {"a focus record of a call with no window stays: the keyboard went to another program",
       {focus, yDown},
       {},
       {},
       "-N R Yv",
       0,
       {},
       0,
       {},
       {},
       false},
      {"the window's key typed at the console before the window got it: that press stays",
       {nDown, nDown, nUp},
       N,
       {},
       "-Y Nv +N -N",
       1},
      {"a key pressed at the console and released in the window: its hold ends there",
       {nDown, nDown},
       {},
       {},
       "-Y Nv -N Nv",
       0,
       N,
       1},
      {"a key released in the window that Wine still reports down: no press made up, no hold",
       {},
       {},
       N,
       "-N -Y",
       0,
       N,
       0,
       {},
       N},
      {"a key up now, its key-up gone to a window the guard never saw: its hold ends at the call",
       {nDown, nUp},
       {},
       {},
       "-Y Nv N^"},
      {"a key up now whose key-up reached the console: its own key-up ends the hold",
       {yUp},
       {},
       {},
       "-N Y^"},
      {"a key pressed into the window, up now with no record: still the window's",
       {},
       N,
       {},
       "-Y +N"},
      {"a key still down since an earlier take-back: neither a press nor held again",
       {},
       {},
       N,
       "-Y",
       0,
       {},
       0,
       N,
       N},
      {"a key of an earlier take-back seen up now: the quiet wait counts it again",
       {},
       {},
       {},
       "-N -Y",
       0,
       {},
       0,
       N,
       {}},
      {"a key pressed and released at the console, then down again with no record: a press of "
       "its own",
       {nDown, nUp},
       {},
       N,
       "-Y Nv N^ -N N* +N"},
      {"a key pressed into the window, its key-up come to the console, then down again with no "
       "record: a press of its own",
       {nDown, nUp},
       N,
       N,
       "-Y +N -N -N N* +N"},
      {"a key pressed at the console, released in the window, then pressed into it again with "
       "no record between: released, then held, so that the second press's repeats answer nothing",
       {nDown, nDown, nUp},
       N,
       {},
       "-Y Nv -N +N -N",
       1,
       N,
       1},
      {"a made-up press comes before the records that came while the take-back waited",
       {nDown, nUp},
       {},
       Y,
       "-Y Y* +Y Nv N^",
       0,
       {},
       0,
       {},
       {},
       true,
       0},
      {"with no window shown, a key down with no record went to another program: held, and "
       "nothing answers",
       {},
       {},
       N,
       "-Y +N",
       0,
       {},
       0,
       {},
       N,

       false},
      {"no window: a key's record that came during the wait for late records is its press",
       {nDown},
       {},
       N,
       "-Y Nv",
       0,
       {},
       0,
       {},
       {},
       false,
       0},
      {"a key-down by the return, its key-up during the wait: one press",
       {nDown, nUp},
       {},
       {},
       "-Y Nv N^",
       0,
       {},
       0,
       {},
       {},
       true,
       1},
      {"a repeat made at the console just before the window got the keyboard back, come after "
       "the key's release there was counted: still before the release, so no press",
       {focus, nDown, nDown, focus},
       {},
       {},
       "-Y Nv Nv -N",
       0,
       N,
       2},
      {"a key released in the window and pressed into it again before the console's next focus "
       "record: the window's press still holds it",
       {focus, nDown, nDown, focus},
       N,
       N,
       "-Y -N Nv +N",
       2,
       N,
       1,
       {},
       N},
      {"a key released in the window, then pressed at the console once it has the keyboard: a "
       "press",
       {focus, nDown, focus, nDown},
       {},
       {},
       "-Y Nv -N Nv",
       0,
       N,
       2},
      {"the window's key, down as the call returns, its key-up at the console come during the "
       "wait: the window's press, not one to make up",
       {focus, yUp},
       Y,
       Y,
       "-N +Y -Y",
       1,
       {},
       0,
       {},
       Y,
       true,
       1},
      {"a press made up as the window went answers before a press whose record came during the "
       "wait",
       {yDown},
       {},
       N,
       "-N N* +N Yv",
       0,
       {},
       0,
       {},
       {},
       true,
       0},
      {"a key released at the console, then pressed into the window and held at the return: its "
       "console press answers, and the window's holds it",
       {nDown, nUp},
       N,
       N,
       "-Y Nv N^ +N",
       2,
       {},
       0,
       {},
       N},
      {"an earlier press into the window, its repeats and key-up at the console as the window "
       "gave up the keyboard: they go; a console press after them stays, and its release in "
       "the window, come back, ends its hold",
       {nDown, nDown, nUp, nDown},
       {},
       {},
       "-Y +N -N Nv -N",
       0,
       {},
       0,
       {},
       {},
       true,
       static_cast<std::size_t>(-1),
       {{N, 0, 4}}},
      {"an earlier press into the window, its repeats at the console as the window gave up the "
       "keyboard, the last come after its release in the window, come back, was counted: that "
       "one goes too",
       {focus, nDown, nDown, nDown, focus},
       {},
       {},
       "-Y +N -N",
       0,
       {},
       0,
       {},
       {},
       true,
       static_cast<std::size_t>(-1),
       {{N, 0, 3}}},
      {"an earlier press into the window, its repeats at the console as the window gave up the "
       "keyboard, and the key down again as the call returns with no record: its repeats are no "
       "press of it, and the press is made up",
       {focus, nDown, nDown, focus},
       {},
       N,
       "-Y +N -N -N N* +N",
       0,
       {},
       0,
       {},
       {},
       true,
       static_cast<std::size_t>(-1),
       {{N, 1, 3}}},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    KeyRules::TakeBackInput input;
    input.Arrived = c.Arrived;
    input.Call.Window.Pressed = c.PressedIntoWindow.Keys;
    input.Call.Window.PressedAfter.fill(c.PressedAfter);
    input.Call.Window.ReleasedUnseen = c.ReleasedUnseen.Keys;
    input.Call.Window.ReleasedAfter.fill(c.ReleasedAfter);
    std::copy(c.Earlier.begin(), c.Earlier.end(), input.Call.Window.Earlier.begin());
    input.Call.Window.EarlierCount = c.Earlier.size();
    input.Call.WindowShown = c.WindowShown;
    input.ArrivedByReturn = c.ArrivedByReturn;
    input.Down = c.Down.Keys;
    input.DownAtTakeBack = c.DownAtTakeBackBefore.Keys;
    // The key state's records for every key a row uses: the rule takes only those it makes up.
    for (std::uint16_t key : {Y, N}) {
      InputRecord record = Fake::KeyDown(static_cast<char16_t>(key + 0x20), key);
      record.RepeatCount = 0; // marks it for Line
      input.MadeUp.push_back(record);
    }
    const KeyRules::TakeBack taken = KeyRules::TakeBackAfterShellCall(input);
    EXPECT_EQ(Line(taken.Queue), c.Queue);
    EXPECT_EQ(taken.DownAtTakeBack, c.DownAtTakeBackAfter.Keys);
  }
}

// The keyboard's state changes only through its four transitions: each step from the state the
// step before left.
TEST(KeyRulesTest, TheKeyboardsStateChangesThroughItsTransitions) {
  using KeyRules::KeyboardState;
  const auto keys = [](std::initializer_list<std::uint16_t> list) {
    KeyRules::KeySet set;
    for (std::uint16_t key : list)
      set.set(key);
    return set;
  };
  KeyboardState state;
  KeyRules::ProgramStarted(state, keys({'Y', VK::Return, VK::LButton}));
  EXPECT_EQ(state.Reader.HeldKeys, keys({'Y', VK::Return})) << "the program started";

  EXPECT_FALSE(KeyRules::EntryTaken(state, {{}, true, keys({'N'}), keys({'Y'}), true}));
  EXPECT_EQ(state.Reader.HeldKeys, keys({'N', VK::Return})) << "a mark: N held, Y released";
  EXPECT_EQ(state.Reader.WindowHeld, keys({'N'})) << "held by a press into the window";
  EXPECT_FALSE(KeyRules::EntryTaken(state, {{}, true, {}, keys({'N'}), false}));
  EXPECT_EQ(state.Reader.HeldKeys, keys({VK::Return}));
  EXPECT_TRUE(state.Reader.WindowHeld.none()) << "a window hold ends with its hold";

  // A record: a high surrogate waits for its half; another key makes it a press of its own and
  // goes back to the queue's front, to be taken again.
  EXPECT_FALSE(KeyRules::EntryTaken(state, KeyRules::QueuedInput::Of(Fake::KeyDown(0xD83D, 0))));
  const auto lone =
      KeyRules::EntryTaken(state, KeyRules::QueuedInput::Of(Fake::KeyDown(u'x', 'X')));
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->Code, 0xD83D);
  ASSERT_EQ(state.ReadAhead.size(), 1u) << "the x is to be taken again";
  const KeyRules::QueuedInput again = state.ReadAhead.front();
  state.ReadAhead.pop_front();
  const auto x = KeyRules::EntryTaken(state, again);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->Code, u'x');
  EXPECT_EQ(state.Reader.HeldKeys, keys({'X'})) << "a new press is the one key held";

  // The codes of a press: the first now, the second pending until taken.
  EXPECT_EQ(KeyRules::PressTaken(state, {0, 0x48}), 0);
  EXPECT_EQ(state.PendingKeyCode, 0x48);
  EXPECT_EQ(KeyRules::PendingCodeTaken(state), 0x48);
  EXPECT_EQ(state.PendingKeyCode, 0);
  EXPECT_EQ(KeyRules::PressTaken(state, {u'y', 0}), u'y');
  EXPECT_EQ(state.PendingKeyCode, 0) << "a press of one code leaves none pending";

  // The call returns with a y typed during it, and an N down that no record or window saw: with
  // no window shown, N went down in another program's, and is passed over until seen up.
  KeyRules::TakeBackInput call;
  call.Arrived = {Fake::KeyDown(u'y', 'Y')};
  call.Down = keys({'N'});
  call.DownAtTakeBack = state.DownAtTakeBack;
  state.ReadAhead.push_back(KeyRules::QueuedInput::Of(Fake::KeyDown(u'x', 'X')));
  KeyRules::ShellCallReturned(state, call);
  std::string entries; // a record by its key, a mark by what it holds ('+') and releases ('-')
  for (const KeyRules::QueuedInput& entry : state.ReadAhead)
    entries += entry.IsMark ? std::string(entry.Hold.test('N') ? "+N" : "") +
                                  (entry.Release.test('X') ? "-X" : "") + " "
                            : std::string(1, static_cast<char>(entry.Record.VirtualKeyCode)) + " ";
  EXPECT_EQ(entries, "X -X Y +N ")
      << "the call's queue follows what was read ahead: keys up with no record of the call's are "
         "released where it came, and N is held after the records that came by the return";
  EXPECT_EQ(state.DownAtTakeBack, keys({'N'}));

  EXPECT_EQ(KeyRules::QuietWaitLooked(state, keys({'N', 'X', VK::LButton})), keys({'X'}))
      << "N passed over while down, the mouse left out";
  EXPECT_EQ(state.DownAtTakeBack, keys({'N'}));
  EXPECT_TRUE(KeyRules::QuietWaitLooked(state, keys({})).none());
  EXPECT_TRUE(state.DownAtTakeBack.none()) << "N seen up: forgotten";
  EXPECT_EQ(KeyRules::QuietWaitLooked(state, keys({'N'})), keys({'N'})) << "and it counts again";
  EXPECT_EQ(state.ReadAhead.size(), 4u) << "a look changes nothing else";
}

// A press to make up is the caller's record of the key state; one the caller did not read is
// made up with no character, and still answers in its place.
TEST(KeyRulesTest, APressToMakeUpWithNoRecordOfTheKeyStateHasNoCharacter) {
  KeyRules::TakeBackInput input;
  input.Down.set('N');
  input.Call.WindowShown = true;
  ASSERT_EQ(KeyRules::KeysToMakeUp(input), KeyRules::KeysAwaitingRecord(input));
  ASSERT_TRUE(KeyRules::KeysToMakeUp(input).test('N'));
  const KeyRules::TakeBack taken = KeyRules::TakeBackAfterShellCall(input);
  std::vector<InputRecord> records;
  for (const KeyRules::QueuedInput& entry : taken.Queue)
    if (!entry.IsMark)
      records.push_back(entry.Record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].EventType, EventType::Key);
  EXPECT_TRUE(records[0].KeyDown);
  EXPECT_EQ(records[0].VirtualKeyCode, 'N');
  EXPECT_EQ(records[0].UnicodeChar, 0);
  input.Call.WindowShown = false; // another program's window: nothing to make up
  EXPECT_TRUE(KeyRules::KeysToMakeUp(input).none());
}

// The mouse's buttons are down on the keyboard's state too, and have no records in the console:
// they are never awaited, never made up, never held.
TEST(KeyRulesTest, TheMouseButtonsAreNoKeysOfTheTakeBack) {
  KeyRules::TakeBackInput input;
  input.Down.set(VK::LButton);
  input.Call.Window.Pressed.set(VK::RButton);
  input.Call.Window.PressedAfter.fill(5);
  input.Call.WindowShown = true;
  input.MadeUp = {Fake::KeyDown(0, VK::LButton), Fake::KeyDown(0, VK::RButton)};
  EXPECT_TRUE(KeyRules::KeysAwaitingRecord(input).none());
  EXPECT_TRUE(KeyRules::KeysToMakeUp(input).none());
  const KeyRules::TakeBack taken = KeyRules::TakeBackAfterShellCall(input);
  for (const KeyRules::QueuedInput& entry : taken.Queue) {
    EXPECT_FALSE(entry.Hold.test(VK::LButton) || entry.Hold.test(VK::RButton));
    EXPECT_TRUE(entry.IsMark);
  }
  EXPECT_TRUE(taken.DownAtTakeBack.none());
}

} // namespace
