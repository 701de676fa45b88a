// The console layer: prepares the console at start-up, sets the text colour and reads single
// keys as raw key events, without line editing, echo or Enter.
#pragma once

#include "KeyRules.h"
#include "Platform.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace Console {

using KeyRules::KeyCode;
using KeyRules::KeyPress;
using KeyRules::KeySet;

// Console colour numbers: the foreground colour index, the low 4 bits of a character attribute.
namespace Color {
constexpr std::uint8_t DarkBlue = 1;
constexpr std::uint8_t DarkCyan = 3;
constexpr std::uint8_t DarkMagenta = 5;
constexpr std::uint8_t DarkYellow = 6;
constexpr std::uint8_t LightGrey = 7;
constexpr std::uint8_t LightBlue = 9;
constexpr std::uint8_t LightGreen = 10;
constexpr std::uint8_t LightCyan = 11;
constexpr std::uint8_t LightRed = 12;
constexpr std::uint8_t LightMagenta = 13;
constexpr std::uint8_t Yellow = 14;
constexpr std::uint8_t White = 15;
} // namespace Color

// The layer's keyboard state, in one value, which only KeyRules' transitions change.
using KeyRules::KeyboardState;

// The handles the layer uses: standard input's, for every read, and standard output's, for
// colour. They are the runtime's channels' own (Runtime::State), bound by ConsoleStartup; null
// before it.
Platform::Handle InputHandle();
Platform::Handle OutputHandle();

// State of the layer, in one value, for the life of the process.
struct ConsoleState {
  // The character attribute last applied: high 4 bits background, low 4 bits foreground.
  std::uint8_t CurrentAttribute = 0;
  KeyboardState Keyboard;
};
extern ConsoleState State;

// DiscardTypeAhead: the console counts as empty once nothing has arrived for TypeAheadQuietMs;
// after TypeAheadTimeoutMs of steady input (a key held in a terminal) it stops discarding. It
// looks every TypeAheadPollMs.
constexpr std::uint32_t TypeAheadQuietMs = 100;
constexpr std::uint32_t TypeAheadTimeoutMs = 1000;
constexpr std::uint32_t TypeAheadPollMs = 10;
// WaitForQuietKeyboard: how long the keyboard must stay quiet, the most it waits for that, and
// how often it looks (docs/design.md says why these values).
constexpr std::uint32_t KeyboardSettleMs = 300;
constexpr std::uint32_t KeyboardQuietTimeoutMs = 5000;
constexpr std::uint32_t KeyboardPollMs = 10;
// TakeKeyboardBack: how long it waits for the record of a key found down with none, and how often
// it looks.
constexpr std::uint32_t TakeBackRecordWaitMs = 50;
constexpr std::uint32_t TakeBackPollMs = 2;

// Opens the standard input, output and error channels, each followed by the I/O check, and reads
// the console's current attribute. When standard output is not a console screen buffer (a file or
// a pipe), the system error code becomes the pending I/O error, so the next I/O check anywhere
// fails fatally, and CurrentAttribute stays 0.
void ConsoleStartup();

// Sets the foreground colour (low 4 bits of color) and keeps the background. The console's answer
// is not examined.
void SetForeground(std::uint8_t color);

// Throws away what was typed before the first question is on screen, so that it answers nothing:
// discards the console's input until nothing has arrived for TypeAheadQuietMs (at most
// TypeAheadTimeoutMs).
void DiscardTypeAhead();

// Reads every record the console holds into State.Keyboard.ReadAhead, just before the shell is
// asked: keys typed ahead for the next questions are kept, ahead of whatever reaches the console
// during the call. When a read fails, its error becomes the pending I/O error, which the next
// output statement raises.
void KeepTypeAhead();

// Takes the keyboard for the questions at the start: every key down on the keyboard itself
// (GetAsyncKeyState) is taken as held, so that neither its auto-repeat nor its key-up answers
// anything (the Enter that launched the program).
void TakeKeyboardBackAtStart();

// Takes the keyboard back for the questions after the shell's call: the records that reached
// the console during it are read, with a wait of up to TakeBackRecordWaitMs for those of keys
// down with no record yet, and sorted by KeyRules::TakeBackAfterShellCall with what the call saw
// of the keys (call) and the keys down as it returned. The records kept, made-up presses, and the
// marks where holds begin and end follow those typed ahead, so that no hold of the call's reaches
// a record typed before it. The rule's DownAtTakeBack replaces the layer's.
void TakeKeyboardBack(const KeyRules::ShellCallKeys& call);

// What the dialogue learns of one guarded call to the shell: what the call returned, whether a
// window was shown, and the answers its windows took. The keys the guard saw stay here.
struct GuardedCall {
  Platform::ShellCallResult Call;
  bool WindowShown = false;
  ShellWindowRule::AnswerCounts Answers;
};

// The shell's call, with the keyboard around it: keeps the keys typed ahead (KeepTypeAhead),
// makes the call with the guard of its windows (ShellWindowRule::FilterOf on a guard started
// now), and takes the keyboard back after it (TakeKeyboardBack), whatever came of it, so that
// every key press around the call counts once.
GuardedCall CallTheShellGuarded(Platform::ShellFileOperation* operation);

// Waits for the next key press and returns it whole, both codes at once. The input mode is 0
// (raw) only while it waits, and is restored before it returns. Records go through
// KeyRules::StepKeyReader. When the input cannot be read at all (it is not a console), the input
// mode is restored, the system error code becomes the pending I/O error and the fatal I/O error is
// raised: it does not return.
KeyPress NextKeyPress();

// Returns the next key code: a held code at once, without touching the console; otherwise the
// first code of NextKeyPress, holding its second code (if any) for the next call.
KeyCode NextKey();

// The virtual keys of the keyboard that WaitForQuietKeyboard looks at: every key but the mouse
// buttons, which the shell's window guards on its own.
using KeyRules::IsKeyboardKey;

// What WaitForQuietKeyboard saw: a quiet keyboard; a key held down for KeyboardHeldMs or longer
// at a time (a stuck key); or keys that kept coming, none held that long.
enum class KeyboardWait { Quiet, KeyHeld, KeysKeptComing };
constexpr std::uint32_t KeyboardHeldMs = 1000;

// Waits until no key at all is down on the keyboard itself (GetAsyncKeyState) and none has been
// for KeyboardSettleMs (a key of State.Keyboard.DownAtTakeBack counts only once it has been seen
// up), so that the window the shell may open next gets no key meant for a question: a held key's
// auto-repeat, a key still down in rollover, or one typed just after. Keys typed meanwhile stay
// queued in the console for the next questions. Looks every KeyboardPollMs; Quiet once the
// keyboard is quiet, else what kept it busy until KeyboardQuietTimeoutMs on the clock.
// Reads nothing from the console.
KeyboardWait WaitForQuietKeyboard();

} // namespace Console
