// The console layer: prepares the console at start-up, sets the text colour and reads single
// keys as raw key events, without line editing, echo or Enter.
#pragma once

#include "Platform.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace Console {

// A key as NextKey returns it: the UTF-16 code unit of the character the key produced, or 0 for a
// key that produced none.
using KeyCode = char16_t;

// One row of the extended-key table: for a virtual key, the value for each modifier state. A
// value above 0xFF is an extended key, whose low byte is its extended code; a value from 0 to 0xFF,
// or 0xFFFF, yields no key. Values are compared as signed 16-bit numbers.
struct ExtendedKeyRow {
  std::uint16_t VirtualKey;
  std::uint16_t Plain;    // neither Alt, Ctrl nor Shift
  std::uint16_t Shifted;  // Shift, and neither Alt nor Ctrl
  std::uint16_t WithCtrl; // Ctrl, and not Alt
  std::uint16_t WithAlt;  // Alt
};

constexpr std::size_t ExtendedKeyCount = 89;

// The classic PC keyboard's extended codes for keys that deliver no character (F1 is 0x3B, Up
// 0x48, Shift+F1 0x54, Ctrl+F1 0x5E, Alt+F1 0x68). Each virtual key has one row. The definition
// takes its size from its rows, and a static_assert holds that size to ExtendedKeyCount: a row too
// many or too few does not compile.
extern const ExtendedKeyRow ExtendedKeyTable[ExtendedKeyCount];

// The row for a virtual key, or nullptr when the table has none.
const ExtendedKeyRow* FindExtendedKey(std::uint16_t virtualKey);

// Picks a row's value from the low 8 bits of the control-key state: Alt wins over Ctrl, Ctrl over
// Shift; lock and enhanced-key bits are ignored. A letter key (0x41 to 0x5A) with no modifier
// gives charByte, the event's own character byte.
std::int16_t SelectKeyCode(const ExtendedKeyRow& row, std::uint32_t controlKeyState,
                           std::uint16_t virtualKey, std::uint8_t charByte);

// What one input record means to the key reader: no key at all (skipped), a character, or an
// extended key (Code 0, with its extended code, never 0, in ExtendedCode). A pure function of the
// record.
struct KeyTranslation {
  bool IsKey;
  KeyCode Code;
  KeyCode ExtendedCode;
};
KeyTranslation TranslateKeyEvent(const Platform::InputRecord& record);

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

// UTF-16 surrogates: a character outside the Basic Multilingual Plane arrives as two key events,
// the high surrogate and then the low one.
constexpr bool IsHighSurrogate(KeyCode code) {
  return code >= 0xD800 && code <= 0xDBFF;
}
constexpr bool IsLowSurrogate(KeyCode code) {
  return code >= 0xDC00 && code <= 0xDFFF;
}

// A key press as the key reader yields it: its first code, and for a key that comes back in two
// codes, the second one: an extended key's code after a first code of 0, or the low half of a
// surrogate pair after its high half. Second is 0 for a press of one code.
struct KeyPress {
  KeyCode Code;
  KeyCode Second;
};

// A set of virtual keys.
using KeySet = std::bitset<Platform::VirtualKey::Count>;

// What the key reader keeps from one input record to the next.
struct KeyReaderState {
  // The keys held down whose key-up has not been read yet: the last key press's, and those found
  // down when the program took the keyboard back (TakeKeyboardBack). A further key-down of one
  // of them is the keyboard's auto-repeat, not a new press.
  KeySet HeldKeys;
  // A high surrogate that was pressed, waiting for its low half; 0 when none.
  KeyCode HighSurrogate = 0;
};

// What one input record does to the key reader: its new state, the key press it completes, if
// any, and whether the same record must be stepped again (it ended a press it is not part of).
struct KeyReaderStep {
  KeyReaderState State;
  std::optional<KeyPress> Press;
  bool StepAgain = false;
};

// The key reader's rules, as a pure function of its state and one record:
// - A record that TranslateKeyEvent says is no key yields nothing; a key-up of a held key ends
//   its hold, and a focus record ends every hold (the keyboard went elsewhere, and key-ups with
//   it).
// - A key-down of a held key is its auto-repeat and yields nothing, also between the two halves
//   of a surrogate pair. A new press is the one key held from then on: the keyboard repeats only
//   the key pressed last. A repeat count above 1 is still one press. Records without a physical key
//   (virtual key 0, or VK_PACKET: text that an input method or another program made up) are never
//   repeats, and leave the hold as it is.
// - An extended key yields {0, its code}; a character yields {the character, 0}.
// - A high surrogate yields nothing until the next key press: its low surrogate makes the pair
//   {high, low}, also when a keyboard layout delivers both halves on one key-down of one virtual
//   key; any other key press makes the high surrogate a press of its own, and StepAgain asks for
//   that record to be stepped again. A lone low surrogate is a character like any other.
KeyReaderStep StepKeyReader(const KeyReaderState& state, const Platform::InputRecord& record);

// State of the layer, for the life of the process.
extern Platform::Handle InputHandle;
extern Platform::Handle OutputHandle;
// The character attribute last applied: high 4 bits background, low 4 bits foreground.
extern std::uint8_t CurrentAttribute;
// The second code of a key press that NextKey has returned the first code of: an extended code
// (1 to 255), or the low surrogate of a character outside the BMP. 0 when none is held.
extern KeyCode PendingKeyCode;
// The layer's own keyboard state, in one value.
struct KeyboardState {
  // The key reader's state between reads.
  KeyReaderState Reader;
  // Records read from the console but not stepped yet, which the read loop takes before it reads
  // another: a record to step again, and what was typed ahead when the shell was asked.
  std::deque<Platform::InputRecord> ReadAhead;
  // Keys found down when the program took the keyboard back from the shell's call, which
  // WaitForQuietKeyboard passes
  // over until it sees them up: Wine never sees the release of a key that answered the shell's
  // window once that window has gone (the key-up goes to the window that gets the keyboard next),
  // and keeps it down for the rest of the run.
  KeySet DownAtTakeBack;
};
extern KeyboardState Keyboard;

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

// Reads every record the console holds into Keyboard.ReadAhead, just before the shell is asked:
// keys typed ahead for the next questions are kept, whatever reaches the console while the
// shell's window is open is then told apart and dropped (TakeKeyboardBack). When a read fails,
// its error becomes the pending I/O error, which the next output statement raises.
void KeepTypeAhead();

// Where the keyboard is taken back from: the start of the program, or the shell's call.
enum class TakenFrom { Start, ShellCall };

// Takes the keyboard back for the questions: every key down on the keyboard itself now
// (GetAsyncKeyState) is taken as held, so that neither its auto-repeat nor its key-up answers
// anything (the Enter that launched the program, a key pressed into the shell's window). After
// the shell's call, what reached the console while it ran is discarded first (the auto-repeat
// and key-up of a key pressed into the shell's window, keys typed at a console the window had
// taken the keyboard from), and WaitForQuietKeyboard passes a key found down over until it is
// seen up.
// Keys pressed into the shell's windows (pressedIntoWindow) are taken as held too, down or not:
// their auto-repeat and key-up may still be on their way to the console.
void TakeKeyboardBack(TakenFrom from, const KeySet& pressedIntoWindow = {});

// Waits for the next key press and returns it whole, both codes at once. The input mode is 0
// (raw) only while it waits, and is restored before it returns. Records go through StepKeyReader.
// When the input cannot be read at all (it is not a console), the input mode is restored, the
// system error code becomes the pending I/O error and the fatal I/O error is raised: it does not
// return.
KeyPress NextKeyPress();

// Returns the next key code: a held code at once, without touching the console; otherwise the
// first code of NextKeyPress, holding its second code (if any) for the next call.
KeyCode NextKey();

// The virtual keys of the keyboard that WaitForQuietKeyboard looks at: every key but the mouse
// buttons, which the shell's window guards on its own.
bool IsKeyboardKey(std::uint16_t virtualKey);

// Waits until no key at all is down on the keyboard itself (GetAsyncKeyState) and none has been
// for KeyboardSettleMs (a key of Keyboard.DownAtTakeBack counts only once it has been seen up), so
// that the window the shell may open next gets no key meant for a question: a held key's
// auto-repeat, a key still down in rollover, or one typed just after. Keys typed meanwhile stay
// queued in the console for the next questions. Looks every KeyboardPollMs; true once the keyboard
// is quiet, false when it has not been quiet by KeyboardQuietTimeoutMs on the clock (a stuck key).
// Reads nothing from the console.
bool WaitForQuietKeyboard();

} // namespace Console
