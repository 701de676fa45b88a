// The key rules: the extended-key table, what one input record means (TranslateKeyEvent and
// SelectKeyCode), and the key reader's rules over a run of records (StepKeyReader). Pure
// functions of their arguments, apart from the console's I/O, which Console.h keeps.
#pragma once

#include "Platform.h"
#include "ShellWindowRule.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace KeyRules {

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
// record. A keypad key with Alt held and no character, without the enhanced-key flag (Num Lock
// off: the keypad's digits arrive as Insert, End, Down...), is no key: it is part of a character
// typed by its code, which Windows delivers when Alt comes up. The grey keys keep their Alt codes.
struct KeyTranslation {
  bool IsKey;
  KeyCode Code;
  KeyCode ExtendedCode;
};
KeyTranslation TranslateKeyEvent(const Platform::InputRecord& record);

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

// A set of virtual keys, as the guard of the shell's windows keeps them.
using KeySet = ShellWindowRule::KeySet;

// What the key reader keeps from one input record to the next.
struct KeyReaderState {
  // The keys held down whose key-up has not been read yet: the last key press's, and those the
  // program took as held when it took the keyboard back (TakeBackAfterShellCall: found down with no
  // press of their own to read, or pressed into the shell's window). A further key-down of one
  // of them is the keyboard's auto-repeat, not a new press.
  KeySet HeldKeys;
  // Those of HeldKeys that were pressed into the shell's window and are held until their key-up:
  // a focus record does not end their hold, for the key is still down (the window went, not the
  // key), and its repeats reach the console until it comes up.
  KeySet WindowHeld;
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
//   it) but those of keys held into the shell's window (WindowHeld), which are still down as the
//   console gets the keyboard back.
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

// One entry of the key reader's queue of records read ahead: a record, or a mark between two
// records where the keys of Hold become held, and those of Release stop being held (their key-up
// went to another window). WindowPress: the keys of Hold were pressed into the shell's window.
struct QueuedInput {
  Platform::InputRecord Record;
  bool IsMark = false;
  KeySet Hold;
  KeySet Release;
  bool WindowPress = false;
  static QueuedInput Of(const Platform::InputRecord& record) {
    return {record, false, {}, {}, false};
  }
};

// What the guard of the shell's windows saw of the keys.
using WindowKeys = ShellWindowRule::WindowKeys;

// The virtual keys of the keyboard: 1 to 254, but for the mouse buttons, which have virtual keys
// of their own and no records in the console.
bool IsKeyboardKey(std::uint16_t virtualKey);

// The keys of the set that are keys of the keyboard (IsKeyboardKey).
KeySet KeyboardKeysOf(const KeySet& keys);

// What the shell's call saw of the keys: what the guard of its windows saw, and whether a window
// was shown.
struct ShellCallKeys {
  WindowKeys Window;
  bool WindowShown = false;
};

// What the take-back after the shell's call starts from.
struct TakeBackInput {
  // The records that reached the console during the call, in order, and since.
  std::vector<Platform::InputRecord> Arrived;
  // How many of Arrived the console held as the call returned (read at once); the rest came
  // while the take-back waited for records. A press made up comes between the two, as the key
  // was down as the call returned. All of them, unless told.
  std::size_t ArrivedByReturn = static_cast<std::size_t>(-1);
  // What the call saw of the keys.
  ShellCallKeys Call;
  // Every virtual key down on the keyboard itself (GetAsyncKeyState) as the call returned, mouse
  // buttons included.
  KeySet Down;
  // Keys found down at an earlier take-back with no press of their own, and not seen up since.
  KeySet DownAtTakeBack;
  // Key-down records as the keyboard types each key now (its character with the modifiers down
  // now, or none), read from the key state by the caller for the keys of KeysToMakeUp: the
  // presses that reached neither the console nor a window. A key with none here is made up with
  // no character.
  std::vector<Platform::InputRecord> MadeUp;
};

// What the take-back gives: the records for the key reader, in order, with marks where holds
// begin and end, and the keys that the quiet wait passes over until it sees them up.
struct TakeBack {
  std::vector<QueuedInput> Queue;
  KeySet DownAtTakeBack;
};

// The keys down as the call returned whose press no window of the shell's saw (a key pressed
// into one, with no key-up of it after that among the records that had come by the return) and
// whose key-down has not reached the console yet (none since the key's last key-up among the
// records, the repeats of an earlier press into a window not counted), which the take-back waits
// for a moment.
// The mouse buttons, the keys of DownAtTakeBack and those released in a window are left out.
KeySet KeysAwaitingRecord(const TakeBackInput& input);

// The keys whose press the take-back must make up, once the wait for late records is over: those
// still awaiting a record, when a window of the shell's was shown (see TakeBackAfterShellCall).
KeySet KeysToMakeUp(const TakeBackInput& input);

// The rule for the keys around the shell's call, a pure function of what it starts from. Every key
// press is counted once: an answer, a press a window took, or one it dropped with a beep.
// - A key-down among the records is a press of its own, and answers the next question, whether or
//   not its key is still down.
// - A key pressed into a window belongs to the window: its records that reached the console after
//   that press (its repeats and its key-up) are dropped, up to and including its key-up. Until
//   that key-up has come, it is held from that press on; a press of it after its key-up answers,
//   and so does one that reached the console before the window got it.
// - A key whose key-up went to a window, its key-down to the console, is not held from there on:
//   its next key-down is a press.
// - A key's release in a window (one unseen, or one that ended a press there) comes after its
//   key-downs that reached the console before the console's next focus record, wherever the
//   guard counted it.
// - A key down as the call returned with no press anywhere (KeysAwaitingRecord, after the wait),
//   when a window of the shell's was shown, is a press of the user's made as that window went: it
//   answers with its record of MadeUp, after the records that had come as the call returned,
//   whatever held its key before, and is held from there on, so that its own record, should it
//   come late, is read as its repeat. With no window shown, such a key went down in another
//   program's window: it is held, and answers nothing.
// - A key up now with no record among those that arrived, and not pressed into a window, is held
//   no longer from the call on: its key-up went to a window that is gone, and no repeat of it can
//   come.
// - The keys pressed into a window and released there leave nothing behind.
// DownAtTakeBack: the keys of the input's still down, and every key down now with no press of its
// own among the records after the window's press of it, nor made up (a key that answered a
// window, which Wine may go on reporting down).
TakeBack TakeBackAfterShellCall(const TakeBackInput& input);

// The program's keyboard state between reads, in one value, and the things that change it: the
// program starts, a record or mark is taken, a code of a press is taken, the quiet wait looks at
// the keyboard, the shell's call returns. Each is a function of the state and what it is given
// alone, with no look at the system, and changes the state in place.
struct KeyboardState {
  // The key reader's state between reads.
  KeyReaderState Reader;
  // Records read from the console but not stepped yet, which the read loop takes before it reads
  // another: a record to step again, what was typed ahead when the shell was asked, and what
  // reached the console during its call, with the marks where holds begin and end.
  std::deque<QueuedInput> ReadAhead;
  // Keys found down, with no press of their own to read, when the program took the keyboard back
  // from the shell's call, which the quiet wait passes over until it sees them up (a key that
  // answered the shell's window, which Wine may report down for the rest of the run).
  KeySet DownAtTakeBack;
  // The second code of a press whose first code has been taken: an extended code (1 to 255), or
  // the low surrogate of a character outside the BMP. 0 when none is pending.
  KeyCode PendingKeyCode = 0;
};

// The program starts, with the keys of down on the keyboard: each is held, so that neither its
// auto-repeat nor its key-up answers anything (the Enter that launched the program). The mouse
// buttons are left out.
void ProgramStarted(KeyboardState& state, const KeySet& down);

// An entry of the read-ahead queue, or a record just read from the console, is taken. A mark
// begins and ends its holds (one begun by a press into the shell's window is not ended by a focus
// record: WindowHeld). A record goes through StepKeyReader, and one to step again goes back to
// the front of the queue. Returns the press it completes, if any.
std::optional<KeyPress> EntryTaken(KeyboardState& state, const QueuedInput& entry);

// A press is read, and its first code taken: its second code, if any, becomes PendingKeyCode.
KeyCode PressTaken(KeyboardState& state, const KeyPress& press);

// The pending second code is taken: returns it, and none is pending from then on.
KeyCode PendingCodeTaken(KeyboardState& state);

// The quiet wait looks at the keyboard, the keys of down on it: a key of DownAtTakeBack seen up is
// forgotten, and counts again from then on. Returns the keys that keep the keyboard from being
// quiet, the mouse buttons and the keys still passed over left out.
KeySet QuietWaitLooked(KeyboardState& state, const KeySet& down);

// The shell's call returned, with what came of it (input, whose DownAtTakeBack is the state's):
// the take-back's queue (TakeBackAfterShellCall) follows what was read ahead, and its
// DownAtTakeBack replaces the state's.
void ShellCallReturned(KeyboardState& state, const TakeBackInput& input);

} // namespace KeyRules
