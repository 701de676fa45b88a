// The guard of the shell's windows: the rule that decides, one event at a time, whether a key or a
// click may reach a window the shell shows during the program's call, and the state the guard
// keeps between those events. Pure functions of their arguments: the platform's hooks feed in the
// events (Platform::ShellWindowEvent) and hand the state through without looking inside it.
#pragma once

#include "Platform.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace ShellWindowRule {

// How long the shell's windows must have been quiet (no window shown or activated, no key or
// button event) before they take a key or a click.
constexpr std::uint64_t InputDelayMs = 1000;
// How close together two looks at one message come: a message loop that looks at a message again
// does so at once, within a tick or two of the system's clock (15.6 ms on Windows). A new press of
// the same key cannot come that soon: the key has to travel up and down again.
constexpr std::uint64_t SameMessageMs = 50;

using KeySet = std::bitset<Platform::VirtualKey::Count>;
// For each virtual key, a count of console records.
using RecordCounts = std::array<std::uint32_t, Platform::VirtualKey::Count>;

// What the guard saw of the keys during one call, as the take-back after it needs it.
struct WindowKeys {
  // Pressed into a window and not released there, and for each, how many of the records that
  // reached the console during the call came before that press: their auto-repeat and key-up
  // may reach the console once the windows have gone.
  KeySet Pressed;
  RecordCounts PressedAfter{};
  // Released in a window with no press seen there (their key-down went to the console), and how
  // many records came before that release.
  KeySet ReleasedUnseen;
  RecordCounts ReleasedAfter{};
  // Earlier presses into a window, each ended by the next press of its key into a window, or by
  // a release of its key in one after the window had been shown or activated again (a window
  // gave up the keyboard meanwhile): until then, the records of the key after After are that
  // press's own, up to a key-up among them; at Until, the key is up or pressed again. An entry
  // with After equal to Until is an earlier release unseen, one that ReleasedUnseen held before
  // another came. The first EarlierPresses of a call are kept.
  struct Press {
    std::uint16_t Key = 0;
    std::uint32_t After = 0;
    std::uint32_t Until = 0;
  };
  static constexpr std::size_t EarlierPresses = 16;
  std::array<Press, EarlierPresses> Earlier{};
  std::size_t EarlierCount = 0;
};

// The answers the windows of one call took, by what the guard can tell of each: Alt+Y is Yes;
// Escape, Alt+N and Alt+F4 are No; a click's button, and Alt with another key, it cannot tell.
struct AnswerCounts {
  unsigned Yes = 0;
  unsigned No = 0;
  unsigned Clicks = 0;
  unsigned Other = 0;
  unsigned Total() const { return Yes + No + Clicks + Other; }
};

// What the guard remembers between the events of one shell call:
// - when the shell's windows were last busy: a key event there, or a window activated (shown, or
//   given the keyboard back);
// - whether a window was shown at all;
// - the keys and buttons whose going down the window was given, so that their going up reaches
//   it too, and those whose going down it dropped; those whose going up it was given last; and
//   when each of those came, and with Alt or not. A message loop may look at one message more
//   than once (Wine's does for a click on a button): the same message gets the same answer. It is
//   known by the message itself, its kind, its key, its Alt and its time, never by the key
//   alone: a new press of a key is judged afresh. What is kept of a key ends with its next press
//   and with the window: a window shown or activated forgets it;
// - what it saw of the keys for the take-back (Keys);
// - the answers the windows took, by kind (Answers);
// - how many dropped presses are still to be answered with the system's beep.
struct State {
  std::uint64_t QuietSince = 0;
  bool WindowShown = false;
  AnswerCounts Answers;
  KeySet Taken;
  KeySet Dropped;
  KeySet Released;
  KeySet AltWith; // the last press of the key came with Alt
  std::array<std::uint64_t, Platform::VirtualKey::Count> LastAt{}; // its last press or release
  WindowKeys Keys;
  unsigned BeepsDue = 0;
};

// Whether a window took an answer (a click, Escape or Alt with a key: anything but Tab, an arrow
// key or a modifier).
bool AnswerTaken(const State& guard);

// A guard for a call that starts at the given time (Now()): quiet since then.
State StartedAt(std::uint64_t at);

// Whether an event may reach a window of the shell's, so that a key typed for a question, or a
// click meant for the console, never answers it, at any typing pace, and no key presses its
// focused button, wherever the focus is:
// - a key that types a character without Alt (a letter, a digit, punctuation) never reaches it,
//   and neither do Enter and Space, with Alt or without;
// - Escape, Tab, Shift+Tab, the arrow keys and Alt with a key (Alt+Y, Alt+N) reach it only once
//   no key has come for InputDelayMs, and never as an auto-repeat; Tab and the arrow keys may
//   move its focus, and answer nothing;
// - a click reaches it once the window has been on screen for InputDelayMs and no key has come
//   for as long, however many clicks came before;
// - every key event, taken or dropped, starts that quiet time again, and so does an activation;
//   Shift, Ctrl, Alt and the Windows keys pass, and start nothing;
// - a key or button going up reaches it only when its going down did;
// - a dropped press (not a repeat) asks for one beep (BeepsDue).
// So Yes takes a click, or Alt+Y; No takes a click, Escape, Alt+N, or Alt+F4. Activated events
// always pass: they only update the guard. A virtual key beyond a byte is dropped. Updates the
// guard.
bool TakesInput(State& guard, const Platform::ShellWindowEvent& event);

// TakesInput as the platform's filter: the decision, and whether the system's beep is due now,
// which it takes off the count.
Platform::ShellInputVerdict Filter(State& guard, const Platform::ShellWindowEvent& event);

// Filter as Platform::RunShellFileOperation calls it, with the guard's State as its context.
Platform::ShellInputVerdict FilterOf(void* guard, const Platform::ShellWindowEvent& event);

} // namespace ShellWindowRule
