// The guard of the shell's windows on Win32: thread hooks on every thread of the process for the
// length of one shell call, fed to the caller's filter under one lock, and the interrupt handler
// that lets the call finish. It reaches the system only through the table of calls (Calls), so
// that a test can replace any one of them: make the second hook fail, walk a thread list of its
// own, or hold the clock.
#pragma once

#include "Syscalls-win32.h"

namespace Platform {

// How many threads made during one guarded call get hooks of their own. A new thread is hooked
// by the TLS callback, under the loader lock, where nothing may be allocated: room for this many
// threads' hooks is made before the call starts, and a thread beyond them stays unhooked.
constexpr std::size_t ThreadsHookedDuringACall = 64;

// How often the handler of the console's closing looks whether the call has returned.
constexpr DWORD CloseWaitPollMs = 10;

} // namespace Platform
