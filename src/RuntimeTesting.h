// What the tests read of the runtime's state, and nothing else uses.
#pragma once

#include <cstdint>

namespace Runtime {

// The pending I/O error: 0 when none.
std::uint32_t PendingIOError();
// Returns the pending I/O error and clears it.
std::uint32_t TakePendingIOError();

} // namespace Runtime
