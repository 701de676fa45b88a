// The console layer: prepares the console at start-up, sets the text colour and reads single
// keys as raw key events, without line editing, echo or Enter.
#pragma once

#include "Platform.h"

#include <cstdint>

namespace Console {

// A key as NextKey returns it: the UTF-16 code unit of the character the key produced, or 0 for a
// key that produced none.
using KeyCode = char16_t;

// State of the layer, for the life of the process.
extern Platform::Handle InputHandle;
extern Platform::Handle OutputHandle;
// The character attribute last applied: high 4 bits background, low 4 bits foreground.
extern std::uint8_t CurrentAttribute;
// The second half of an extended key still to be returned; 0 when none is held.
extern KeyCode PendingKeyCode;

// Opens the standard input, output and error channels, each followed by the I/O check, and reads
// the console's current attribute. When standard output is not a console screen buffer (a file or
// a pipe), the system error code becomes the pending I/O error, so the next I/O check anywhere
// fails fatally, and CurrentAttribute stays 0.
void ConsoleStartup();

// Sets the foreground colour (low 4 bits of color) and keeps the background. The console's answer
// is not examined.
void SetForeground(std::uint8_t color);

// Waits for one key press and returns its code. The input mode is 0 (raw) only while it waits and
// is restored before it returns. Key-up events and records that are not key events are skipped,
// and so is a key-down event that carries no character. When the input cannot be read at all (it
// is not a console), the system error code becomes the pending I/O error and the fatal I/O error
// is raised: NextKey does not return.
KeyCode NextKey();

} // namespace Console
