// The console layer: prepares the console at start-up, sets the text colour and reads single
// keys as raw key events, without line editing, echo or Enter.
#pragma once

#include "Platform.h"

#include <array>
#include <cstdint>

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
// 0x48, Shift+F1 0x54, Ctrl+F1 0x5E, Alt+F1 0x68). Each virtual key has one row.
extern const std::array<ExtendedKeyRow, ExtendedKeyCount> ExtendedKeyTable;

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

// State of the layer, for the life of the process.
extern Platform::Handle InputHandle;
extern Platform::Handle OutputHandle;
// The character attribute last applied: high 4 bits background, low 4 bits foreground.
extern std::uint8_t CurrentAttribute;
// The second half of a key still to be returned: an extended code (1 to 255), or the low
// surrogate of a character outside the BMP. 0 when none is held.
extern KeyCode PendingKeyCode;
// The virtual key of the last key press whose key-up has not been read yet, or NoKeyDown. A
// further key-down of that key is the keyboard's auto-repeat, not a new press.
constexpr std::int32_t NoKeyDown = -1;
extern std::int32_t KeyDownVirtualKey;
// A key press read ahead while looking for the low half of a surrogate pair; the next wait
// starts with it.
extern bool HasReadAheadRecord;
extern Platform::InputRecord ReadAheadRecord;

// Opens the standard input, output and error channels, each followed by the I/O check, and reads
// the console's current attribute. When standard output is not a console screen buffer (a file or
// a pipe), the system error code becomes the pending I/O error, so the next I/O check anywhere
// fails fatally, and CurrentAttribute stays 0.
void ConsoleStartup();

// Sets the foreground colour (low 4 bits of color) and keeps the background. The console's answer
// is not examined.
void SetForeground(std::uint8_t color);

// Returns the next key code. A held code is returned at once, without touching the console.
// Otherwise waits for a key press: the input mode is 0 (raw) only while it waits and is restored
// before it returns.
// - Records that TranslateKeyEvent says are no key are skipped.
// - A key-down of the key pressed last, with no key-up of it in between, is an auto-repeat of a
//   held key and is skipped too: holding a key down gives one press, not one per repeat. A record
//   without a virtual key (0: text the console made up, such as a character from an input method)
//   is never taken for a repeat. A repeat count above 1 is still one press.
// - For an extended key it returns 0 and holds the extended code for the next call.
// - For a high surrogate followed by its low surrogate it returns the high one and holds the low
//   one: one key press. A high surrogate followed by any other key press is returned alone, and
//   that key press is kept for the next call. A lone low surrogate is a character like any other.
// When the input cannot be read at all (it is not a console), the system error code becomes the
// pending I/O error and the fatal I/O error is raised: NextKey does not return.
KeyCode NextKey();

} // namespace Console
