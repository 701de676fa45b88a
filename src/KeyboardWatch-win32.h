// What the keyboard's watch needs from the rest of the Win32 layer.
#pragma once

#include "Windows-win32.h"

namespace Platform {

// Counts records read from the console, so that the watch can say, for each press, how many
// records had reached the console since it began when the press came, read or not. Called by
// ReadInputRecord for each record it reads.
void CountRecordsRead(DWORD count);

} // namespace Platform
