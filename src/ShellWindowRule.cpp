// The guard of the shell's windows: its rule, one event at a time.
#include "ShellWindowRule.h"

#include <cstddef>

namespace ShellWindowRule {

namespace {

namespace VK = Platform::VirtualKey;

// Shift, Ctrl and Alt, and the Windows keys: alone they answer nothing, in any window.
constexpr bool IsModifierKey(std::uint16_t key) {
  return key == VK::Shift || key == VK::Control || key == VK::Menu || key == VK::LShift ||
         key == VK::RShift || key == VK::LControl || key == VK::RControl || key == VK::LMenu ||
         key == VK::RMenu || key == VK::LWin || key == VK::RWin;
}

// Tab (Shift+Tab too) and the arrow keys: they move the focus between the window's buttons.
constexpr bool MovesFocus(std::uint16_t key) {
  return key == VK::Tab || key == VK::Left || key == VK::Up || key == VK::Right || key == VK::Down;
}

// The keys a window of the shell's may take: never one that types a character without Alt (the
// keys people type as answers), and never Enter or Space, which press the focused button wherever
// the focus is: the guard cannot know where it is (Windows' own confirmation need not be built
// as Wine's is). Escape (No), Tab and the arrow keys (they move the focus, and answer nothing),
// and Alt with a button's letter (Alt+Y, Alt+N) may.
constexpr bool WindowMayTake(const Platform::ShellWindowEvent& event) {
  if (event.Code == VK::Return || event.Code == VK::Space)
    return false;
  return event.Code == VK::Escape || MovesFocus(event.Code) || event.Alt;
}

void KeepEarlier(WindowKeys& keys, const WindowKeys::Press& press) {
  if (keys.EarlierCount < keys.Earlier.size())
    keys.Earlier[keys.EarlierCount++] = press;
}

// The press of a key into a window, kept as an earlier one, ended at `until` records.
void KeepEarlierPress(WindowKeys& keys, std::size_t code, std::uint32_t until) {
  KeepEarlier(keys, {static_cast<std::uint16_t>(code), keys.PressedAfter[code], until});
}

} // namespace

bool TakesInput(State& guard, const Platform::ShellWindowEvent& event) {
  using Kind = Platform::ShellWindowEvent::Kind;
  if (event.What == Kind::Activated) {
    guard.QuietSince = event.At;
    guard.WindowShown = true;
    // A window that comes, or comes back, has seen none of the presses before it: their answers
    // are not its own, and a key whose release it never saw is judged afresh when next pressed.
    guard.Taken.reset();
    guard.Dropped.reset();
    guard.Released.reset();
    return true;
  }
  if (event.Code >= Platform::VirtualKey::Count)
    return false;
  const std::size_t code = event.Code;
  const bool down = event.What == Kind::KeyDown || event.What == Kind::ButtonDown;
  const bool button = event.What == Kind::ButtonDown || event.What == Kind::ButtonUp;
  // The same message seen again: the key's last press (or release), with its Alt, a moment ago.
  // Wine closes the window on Alt+Y's key-down, so that press's key-up never comes: a later press
  // of Y, with Alt or without, is a message of its own.
  const bool sameMoment = event.At >= guard.LastAt[code] &&
                          event.At - guard.LastAt[code] <= SameMessageMs &&
                          guard.AltWith[code] == event.Alt;
  if (down && !event.AutoRepeat && sameMoment && (guard.Taken[code] || guard.Dropped[code]))
    return guard.Taken[code];
  if (!down && sameMoment && guard.Released[code])
    return true;
  const auto quietFor = [&](std::uint64_t since) {
    return event.At >= since && event.At - since >= InputDelayMs;
  };
  const bool modifier = !button && IsModifierKey(event.Code);
  // A click counts once the window has been on screen a second with no key at all: clicks do not
  // restart that second, so a user who clicks again and again gets through. Every key event but
  // a modifier's, taken or not, starts it again: a steady typist keeps the window deaf.
  const bool quiet = quietFor(guard.QuietSince);
  if (!button && !modifier)
    guard.QuietSince = event.At;
  if (!down) {
    // Its press went elsewhere (the console), its repeats perhaps here: its hold ends here. A
    // press into an earlier window of the call is a press seen here: the window forgot its
    // answer, not the press.
    const bool seenHere = guard.Taken[code] || guard.Dropped[code];
    if (!button && !seenHere && !guard.Keys.Pressed[code]) {
      // The one before, if any: the key was pressed at the console again since.
      if (guard.Keys.ReleasedUnseen[code])
        KeepEarlier(guard.Keys, {static_cast<std::uint16_t>(code), guard.Keys.ReleasedAfter[code],
                                 guard.Keys.ReleasedAfter[code]});
      guard.Keys.ReleasedUnseen.set(code);
      guard.Keys.ReleasedAfter[code] = event.ConsoleRecords;
    }
    // A key pressed into a window before this one came, or came back: its records meanwhile may
    // have gone to the console, its key-up too, and another press of it after that.
    if (!button && !seenHere && guard.Keys.Pressed[code])
      KeepEarlierPress(guard.Keys, code, event.ConsoleRecords);
    guard.Keys.Pressed.reset(code); // its release, too, went to the window
    // A button acts on its release (Space, a click): only one whose press the window took.
    const bool take = guard.Taken[code];
    guard.Taken.reset(code);
    guard.Dropped.reset(code);
    guard.Released[code] = take;
    guard.LastAt[code] = event.At;
    guard.AltWith[code] = event.Alt;
    return take;
  }
  // A held key's repeat is never an answer, and leaves the key as it was: one pressed elsewhere
  // is still not pressed here.
  if (event.AutoRepeat)
    return false;
  WindowKeys& keys = guard.Keys;
  if (keys.Pressed[code])
    KeepEarlierPress(keys, code, event.ConsoleRecords);
  keys.Pressed.set(code);
  keys.PressedAfter[code] = event.ConsoleRecords;
  const bool take = modifier || (quiet && (button || WindowMayTake(event)));
  guard.Taken[code] = take;
  guard.Dropped[code] = !take;
  guard.Released.reset(code);
  guard.LastAt[code] = event.At;
  guard.AltWith[code] = event.Alt;
  if (!take)
    ++guard.BeepsDue;
  // Tab and the arrow keys only move the focus: the window has taken no answer from them.
  if (take && !modifier && (button || !MovesFocus(event.Code))) {
    if (button)
      ++guard.Answers.Clicks;
    else if (event.Alt && event.Code == 'Y')
      ++guard.Answers.Yes;
    else if (event.Code == VK::Escape || (event.Alt && (event.Code == 'N' || event.Code == VK::F4)))
      ++guard.Answers.No;
    else
      ++guard.Answers.Other;
  }
  return take;
}

bool AnswerTaken(const State& guard) {
  return guard.Answers.Total() != 0;
}

State StartedAt(std::uint64_t at) {
  State guard;
  guard.QuietSince = at;
  return guard;
}

Platform::ShellInputVerdict Filter(State& guard, const Platform::ShellWindowEvent& event) {
  const bool take = TakesInput(guard, event);
  const bool beep = guard.BeepsDue != 0;
  guard.BeepsDue = 0;
  return {take, beep};
}

Platform::ShellInputVerdict FilterOf(void* guard, const Platform::ShellWindowEvent& event) {
  return Filter(*static_cast<State*>(guard), event);
}

} // namespace ShellWindowRule
