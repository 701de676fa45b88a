// The guard of the shell's windows on its own: which events reach a window, event by event, and
// what the guard keeps of them.
#include "ShellWindowRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace VK = Platform::VirtualKey;

TEST(ShellWindowRuleTest, TakesNoTypedAnswerAndOnlyDeliberateInputAfterAQuietSecond) {
  using Kind = Platform::ShellWindowEvent::Kind;
  constexpr std::uint64_t Delay = ShellWindowRule::InputDelayMs;
  constexpr std::uint16_t Enter = VK::Return, Tab = VK::Tab, Esc = VK::Escape, N = 'N', Y = 'Y',
                          Left = VK::LButton;
  struct Step {
    Kind What;
    std::uint16_t Code;
    std::uint64_t At;
    bool Taken;
    bool AutoRepeat = false;
    bool Alt = false;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;                  // each on the guard as the steps before it left it
    std::vector<std::uint16_t> LeftDown = {}; // pressed into the window and not released there
    bool Answered = false;                    // a window took an answer (not merely its focus)
    int Beeps = -1;                           // the beeps asked for, when the case counts them
  };
  // Alt with a letter taken, its key-up never seen: Wine closes the window on the key-down.
  const auto altTaken = [](std::uint16_t letter) {
    return std::vector<Step>{{Kind::Activated, 0, 0, true},
                             {Kind::KeyDown, VK::Menu, Delay, true},
                             {Kind::KeyDown, letter, Delay + 100, true, false, true},
                             {Kind::KeyUp, VK::Menu, Delay + 150, true}};
  };
  // ...then a second window of the same call, and the same letter typed plainly twice, each
  // press's key-up unseen too: new presses, judged afresh.
  const auto thenSecondWindow = [&](std::uint16_t letter) {
    std::vector<Step> steps = altTaken(letter);
    steps.push_back({Kind::Activated, 0, Delay + 300, true});
    steps.push_back({Kind::KeyDown, letter, Delay + 500, false});
    steps.push_back({Kind::KeyDown, letter, Delay + 1800, false});
    return steps;
  };
  std::vector<Step> altYThenPlainY = altTaken(Y);
  altYThenPlainY.push_back({Kind::KeyDown, Y, Delay + 1600, false});
  std::vector<Step> altYThenEnterAndSpace = altTaken(Y);
  altYThenEnterAndSpace.push_back({Kind::Activated, 0, Delay + 300, true});
  altYThenEnterAndSpace.push_back({Kind::KeyDown, Enter, Delay + 1800, false});
  altYThenEnterAndSpace.push_back({Kind::KeyDown, VK::Space, Delay + 3000, false});
  // A steady typist: a key every 500 ms, each down 80 ms, ten of them; then Escape after a pause.
  std::vector<Step> steady = {{Kind::Activated, 0, 100, true}};
  for (std::uint64_t at = 500; at < 5500; at += 500) {
    steady.push_back({Kind::KeyDown, N, at, false});
    steady.push_back({Kind::KeyUp, N, at + 80, false});
  }
  steady.push_back({Kind::KeyDown, Esc, 5080 + Delay, true});
  // Keys that type a character, each after a pause of its own: none ever reaches the window.
  std::vector<Step> typed;
  std::uint64_t at = Delay;
  for (std::uint16_t key : {std::uint16_t{'Y'}, std::uint16_t{'1'}, VK::OemPeriod, VK::Space}) {
    typed.push_back({Kind::KeyDown, key, at, false});
    typed.push_back({Kind::KeyUp, key, at + 80, false});
    at += 80 + 2 * Delay;
  }
  const std::vector<Case> Cases = {
      {"Escape before the window has been quiet a second, then after",
       {{Kind::Activated, 0, 100, true},
        {Kind::KeyDown, Esc, 99 + Delay, false},
        {Kind::KeyUp, Esc, 180 + Delay, false},
        {Kind::KeyDown, Esc, 180 + 2 * Delay, true},
        {Kind::KeyUp, Esc, 260 + 2 * Delay, true}},
       {},
       true},
      {"a letter, a digit, punctuation and Space, each after a long pause: never", typed},
      {"a capital: Shift passes and starts nothing, the letter never",
       {{Kind::KeyDown, VK::Shift, Delay, true},
        {Kind::KeyDown, Y, Delay + 50, false},
        {Kind::KeyUp, Y, Delay + 130, false},
        {Kind::KeyUp, VK::Shift, Delay + 150, true}}},
      {"a steady typist keeps it deaf: every dropped key starts the second again",
       steady,
       {Esc},
       true},
      {"an activation starts the second again",
       {{Kind::Activated, 0, 0, true},
        {Kind::Activated, 0, 900, true},
        {Kind::KeyDown, Esc, 1100, false}},
       {Esc}},
      {"an auto-repeat never, however late, and its key-up neither",
       {{Kind::KeyDown, Esc, 60000, false, true}, {Kind::KeyUp, Esc, 60100, false}}},
      {"a deliberate key held: its repeats dropped, its key-up reaches the window",
       {{Kind::KeyDown, Esc, Delay, true},
        {Kind::KeyDown, Esc, Delay + 500, false, true},
        {Kind::KeyDown, Esc, Delay + 533, false, true},
        {Kind::KeyUp, Esc, Delay + 600, true}},
       {},
       true},
      {"a key-up whose key went down elsewhere", {{Kind::KeyUp, Esc, 5000, false}}},
      {"Enter alone, however late: Yes has the focus",
       {{Kind::Activated, 0, 60, true}, {Kind::KeyDown, Enter, 2000, false}},
       {Enter}},
      {"Tab begun in the first second, then Enter after a pause: both dropped",
       {{Kind::Activated, 0, 0, true},
        {Kind::KeyDown, Tab, 400, false},
        {Kind::KeyUp, Tab, 480, false},
        {Kind::KeyDown, Enter, 480 + 2 * Delay, false},
        {Kind::KeyUp, Enter, 560 + 2 * Delay, false}}},
      {"Tab after a pause reaches it, and answers nothing; Enter after another pause never",
       {{Kind::Activated, 0, 0, true},
        {Kind::KeyDown, Tab, Delay, true},
        {Kind::KeyUp, Tab, Delay + 80, true},
        {Kind::KeyDown, Enter, 2 * Delay + 80, false}},
       {Enter}},
      {"an arrow key after a pause, then Enter: the arrow reaches it, Enter never",
       {{Kind::KeyDown, VK::Right, Delay, true},
        {Kind::KeyUp, VK::Right, Delay + 80, true},
        {Kind::KeyDown, Enter, 2 * Delay + 80, false}},
       {Enter}},
      {"Tab twice, each after a pause, then Enter: Enter never, wherever the focus went",
       {{Kind::KeyDown, Tab, Delay, true},
        {Kind::KeyUp, Tab, Delay + 80, true},
        {Kind::KeyDown, Tab, 2 * Delay + 80, true},
        {Kind::KeyUp, Tab, 2 * Delay + 160, true},
        {Kind::KeyDown, Enter, 3 * Delay + 160, false},
        {Kind::KeyUp, Enter, 3 * Delay + 240, false}}},
      {"Space after Tab, and Alt+Enter and Alt+Space: never",
       {{Kind::KeyDown, Tab, Delay, true},
        {Kind::KeyUp, Tab, Delay + 80, true},
        {Kind::KeyDown, VK::Space, 2 * Delay + 80, false},
        {Kind::KeyUp, VK::Space, 2 * Delay + 160, false},
        {Kind::KeyDown, Enter, 3 * Delay + 160, false, false, true},
        {Kind::KeyUp, Enter, 3 * Delay + 240, false, false, true},
        {Kind::KeyDown, VK::Space, 4 * Delay + 240, false, false, true}},
       {VK::Space}},
      {"Alt+Y after a pause: Alt passes and starts nothing",
       {{Kind::Activated, 0, 0, true},
        {Kind::KeyDown, VK::Menu, Delay, true},
        {Kind::KeyDown, Y, Delay + 100, true, false, true},
        {Kind::KeyUp, Y, Delay + 180, true, false, true},
        {Kind::KeyUp, VK::Menu, Delay + 200, true}},
       {},
       true},
      {"Alt+N in the window's first second: dropped",
       {{Kind::Activated, 0, 0, true},
        {Kind::KeyDown, VK::Menu, 500, true},
        {Kind::KeyDown, N, 600, false, false, true}},
       {VK::Menu, N}},
      {"Ctrl with a letter (no Alt): never", {{Kind::KeyDown, Y, Delay, false}}, {Y}},
      {"a click in the first second, then one after a pause",
       {{Kind::Activated, 0, 0, true},
        {Kind::ButtonDown, Left, 500, false},
        {Kind::ButtonUp, Left, 580, false},
        {Kind::ButtonDown, Left, 580 + Delay, true},
        {Kind::ButtonUp, Left, 660 + Delay, true}},
       {},
       true},
      {"clicks every 800 ms: they do not restart the second, the first after it is taken",
       {{Kind::Activated, 0, 0, true},
        {Kind::ButtonDown, Left, 400, false},
        {Kind::ButtonUp, Left, 480, false},
        {Kind::ButtonDown, Left, 1200, true},
        {Kind::ButtonUp, Left, 1280, true}},
       {},
       true},
      {"a click needs a second with no key",
       {{Kind::Activated, 0, 0, true},
        {Kind::KeyDown, N, 1500, false},
        {Kind::KeyUp, N, 1580, false},
        {Kind::ButtonDown, Left, 2000, false},
        {Kind::ButtonUp, Left, 2080, false},
        {Kind::ButtonDown, Left, 1580 + Delay, true}},
       {Left},
       true},
      {"a click seen twice by the message loop: the same answer each time",
       {{Kind::ButtonDown, Left, Delay, true},
        {Kind::ButtonDown, Left, Delay, true},
        {Kind::ButtonUp, Left, Delay + 80, true},
        {Kind::ButtonUp, Left, Delay + 80, true},
        {Kind::ButtonDown, Left, Delay + 500, true}},
       {Left},
       true},
      {"a dropped click seen twice: dropped each time",
       {{Kind::ButtonDown, Left, 500, false},
        {Kind::ButtonDown, Left, 500, false},
        {Kind::ButtonUp, Left, 580, false},
        {Kind::ButtonUp, Left, 580, false}}},
      {"no virtual key beyond a byte", {{Kind::KeyDown, 0x100, Delay, false}}},
      {"Alt+Y taken, its key-up unseen; a second window; a plain Y soon and late: dropped",
       thenSecondWindow(Y),
       {Y},
       true,
       2},
      {"Alt+N taken, its key-up unseen; a second window; a plain N soon and late: dropped",
       thenSecondWindow(N),
       {N},
       true,
       2},
      {"Alt+Y taken, its key-up unseen; the same window; a plain Y later: dropped",
       altYThenPlainY,
       {Y},
       true,
       1},
      {"Alt+Y taken, its key-up unseen; a second window; Enter, then Space: each beeps",
       altYThenEnterAndSpace,
       {Y, Enter, VK::Space},
       true,
       2},
      {"a plain Y dropped, its key-up unseen; a second window; Y again: it beeps again",
       {{Kind::Activated, 0, 0, true},
        {Kind::KeyDown, Y, 300, false},
        {Kind::Activated, 0, 600, true},
        {Kind::KeyDown, Y, 1500, false}},
       {Y},
       false,
       2},
      {"Enter dropped, its key-up unseen; Enter again in the same window: it beeps again",
       {{Kind::Activated, 0, 0, true},
        {Kind::KeyDown, Enter, 300, false},
        {Kind::KeyDown, Enter, 1500, false}},
       {Enter},
       false,
       2},
      {"a key pressed in one window and released in the next: the release is not taken",
       {{Kind::KeyDown, Esc, Delay, true},
        {Kind::Activated, 0, Delay + 50, true},
        {Kind::KeyUp, Esc, Delay + 120, false}},
       {},
       true},
      {"a key that answered the window, and a dropped one, released elsewhere: left down",
       {{Kind::KeyDown, Esc, Delay, true}, {Kind::KeyDown, N, Delay + 500, false}},
       {Esc, N},
       true},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    ShellWindowRule::State guard; // quiet since the call began, at 0
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      const Step& step = c.Steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      EXPECT_EQ(ShellWindowRule::TakesInput(
                    guard, {step.What, step.Code, step.AutoRepeat, step.At, step.Alt}),
                step.Taken);
    }
    EXPECT_EQ(ShellWindowRule::AnswerTaken(guard), c.Answered);
    ShellWindowRule::KeySet leftDown;
    for (std::uint16_t key : c.LeftDown)
      leftDown.set(key);
    EXPECT_EQ(guard.Keys.Pressed, leftDown);
    if (c.Beeps >= 0) {
      EXPECT_EQ(guard.BeepsDue, static_cast<unsigned>(c.Beeps));
    }
  }
}

// A window that gives up the keyboard and gets it back: a key pressed into it before may have
// been released at the console, and pressed there again. The guard keeps that press, and where
// it ended, for the take-back: at the key's next press into a window, or at a release there that
// the window, come back, did not see pressed. So too a release of a console press that another
// one follows.
TEST(ShellWindowRuleTest, EveryPressAndReleaseUnseenIsKeptForTheTakeBack) {
  using Kind = Platform::ShellWindowEvent::Kind;
  const auto event = [](Kind what, std::uint16_t code, std::uint64_t at, std::uint32_t records) {
    Platform::ShellWindowEvent e{what, code, false, at};
    e.ConsoleRecords = records;
    return e;
  };
  ShellWindowRule::State guard;
  ShellWindowRule::TakesInput(guard, event(Kind::Activated, 0, 0, 0));
  ShellWindowRule::TakesInput(guard, event(Kind::KeyDown, 'N', 100, 1));
  // Away: the console gets the n's key-up and more. Back:
  ShellWindowRule::TakesInput(guard, event(Kind::Activated, 0, 2000, 4));
  ShellWindowRule::TakesInput(guard, event(Kind::KeyUp, 'N', 2100, 5)); // pressed at the console
  ShellWindowRule::TakesInput(guard, event(Kind::KeyDown, 'Y', 2200, 5));
  ShellWindowRule::TakesInput(guard, event(Kind::KeyDown, 'Y', 2900, 7)); // pressed again
  ASSERT_EQ(guard.Keys.EarlierCount, 2u);
  EXPECT_EQ(guard.Keys.Earlier[0].Key, 'N');
  EXPECT_EQ(guard.Keys.Earlier[0].After, 1u);
  EXPECT_EQ(guard.Keys.Earlier[0].Until, 5u);
  EXPECT_EQ(guard.Keys.Earlier[1].Key, 'Y');
  EXPECT_EQ(guard.Keys.Earlier[1].After, 5u);
  EXPECT_EQ(guard.Keys.Earlier[1].Until, 7u);
  EXPECT_FALSE(guard.Keys.Pressed.test('N'));
  EXPECT_FALSE(guard.Keys.ReleasedUnseen.test('N')) << "the release is the earlier press's end";
  EXPECT_TRUE(guard.Keys.Pressed.test('Y'));
  EXPECT_EQ(guard.Keys.PressedAfter['Y'], 7u);
  // A key pressed and released in one window leaves no earlier press.
  ShellWindowRule::TakesInput(guard, event(Kind::KeyDown, 'X', 3000, 7));
  ShellWindowRule::TakesInput(guard, event(Kind::KeyUp, 'X', 3100, 7));
  EXPECT_EQ(guard.Keys.EarlierCount, 2u);
  // Two releases of console presses: the first is kept as an earlier one, a release alone.
  ShellWindowRule::TakesInput(guard, event(Kind::KeyUp, 'Z', 3200, 8));
  ShellWindowRule::TakesInput(guard, event(Kind::KeyUp, 'Z', 4200, 10));
  ASSERT_EQ(guard.Keys.EarlierCount, 3u);
  EXPECT_EQ(guard.Keys.Earlier[2].Key, 'Z');
  EXPECT_EQ(guard.Keys.Earlier[2].After, 8u);
  EXPECT_EQ(guard.Keys.Earlier[2].Until, 8u);
  EXPECT_EQ(guard.Keys.ReleasedAfter['Z'], 10u);
}

TEST(ShellWindowRuleTest, EachDroppedPressAsksForOneBeep) {
  using Kind = Platform::ShellWindowEvent::Kind;
  ShellWindowRule::State guard;
  const Platform::ShellWindowEvent events[] = {
      {Kind::Activated, 0, false, 0},
      {Kind::KeyDown, 'Y', false, 100}, // dropped: 1
      {Kind::KeyDown, 'Y', true, 600},  // a repeat: no beep
      {Kind::KeyUp, 'Y', false, 700},
      {Kind::ButtonDown, VK::LButton, false, 800}, // 2
      {Kind::ButtonDown, VK::LButton, false, 800}, // the same click seen again: no second beep
      {Kind::KeyDown, VK::Shift, false, 900},      // a modifier passes
      {Kind::KeyDown, VK::Escape, false, 5000},    // taken
  };
  for (const Platform::ShellWindowEvent& event : events)
    ShellWindowRule::TakesInput(guard, event);
  EXPECT_EQ(guard.BeepsDue, 2u);
  EXPECT_TRUE(guard.WindowShown);
  EXPECT_TRUE(ShellWindowRule::AnswerTaken(guard));
}

// The platform's filter: the rule's decision, and each beep due given once, at the press that
// asked for it.
TEST(ShellWindowRuleTest, TheFilterGivesEachBeepOnceWithTheDecision) {
  using Kind = Platform::ShellWindowEvent::Kind;
  ShellWindowRule::State guard = ShellWindowRule::StartedAt(5000);
  EXPECT_EQ(guard.QuietSince, 5000u);
  struct Step {
    Platform::ShellWindowEvent Event;
    bool Take;
    bool Beep;
  };
  const Step steps[] = {
      {{Kind::KeyDown, 'Y', false, 5100}, false, true},        // a typed answer: dropped, a beep
      {{Kind::KeyDown, 'Y', true, 5600}, false, false},        // its repeat: no beep
      {{Kind::KeyUp, 'Y', false, 5700}, false, false},         // its release
      {{Kind::KeyDown, VK::Escape, false, 6000}, false, true}, // too soon after the Y
      {{Kind::KeyUp, VK::Escape, false, 6080}, false, false},
      {{Kind::KeyDown, VK::Escape, false, 7100}, true, false}, // a quiet second later
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Event.At);
    const Platform::ShellInputVerdict verdict = ShellWindowRule::Filter(guard, step.Event);
    EXPECT_EQ(verdict.Take, step.Take);
    EXPECT_EQ(verdict.Beep, step.Beep);
    EXPECT_EQ(guard.BeepsDue, 0u);
  }
}

} // namespace
