// The guard of the shell's windows on Win32: thread hooks on every thread of the process for the
// length of one shell call, fed to the caller's filter under one lock, and the interrupt handler
// that lets the call finish. It reaches the system through a table of calls (GuardCalls), so that
// a test can replace one of them, for instance to make the second hook fail.
#pragma once

#include "Windows-win32.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace Platform {

// The system calls the guard makes that can fail, or that a test stands in for: one entry a
// call, typed as the system declares it.
struct GuardSyscalls {
  decltype(&::SetWindowsHookExW) SetWindowsHookExW;
  decltype(&::UnhookWindowsHookEx) UnhookWindowsHookEx;
  decltype(&::CreateToolhelp32Snapshot) CreateToolhelp32Snapshot;
  decltype(&::OpenThread) OpenThread;
  decltype(&::EnumThreadWindows) EnumThreadWindows;
  decltype(&::SHFileOperationW) SHFileOperationW;
  decltype(&::MessageBeep) MessageBeep;
};

// The system's own calls.
extern const GuardSyscalls SystemGuardCalls;

// The calls the guard makes: SystemGuardCalls unless a test has replaced some. Change it only
// while no shell call is running.
extern GuardSyscalls GuardCalls;

// How many threads made during one guarded call get hooks of their own. A new thread is hooked
// by the TLS callback, under the loader lock, where nothing may be allocated: room for this many
// is made before the call starts, and a thread beyond them stays unhooked.
constexpr std::size_t ThreadsHookedDuringACall = 64;

} // namespace Platform
