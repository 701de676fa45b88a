// What the tests run the program with, above the fake system: a fresh process (the fake system
// and every unit of the program's reset), the whole program run to its end, and a look at the
// input records the program has not stepped through yet. The fake knows nothing of the program;
// this is where the two meet.
#pragma once

#include "FakePlatform.h"

#include <cstddef>

namespace Harness {

// Resets the fake system and every unit's state to what a freshly started process has.
void Reset();

// Runs the whole program and returns its exit code.
int RunProgram();

// How many input records the program has not stepped through: still in the console, or read
// ahead and kept.
std::size_t UnsteppedRecords();

} // namespace Harness
