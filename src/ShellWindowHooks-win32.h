// The guard of the shell's windows on Win32: thread hooks on every thread of the process for the
// length of one shell call, fed to the caller's filter under one lock, and the interrupt handler
// that lets the call finish. It reaches the system only through a table of calls (GuardCalls), so
// that a test can replace any one of them: make the second hook fail, walk a thread list of its
// own, or hold the clock.
#pragma once

#include "Windows-win32.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace Platform {

// Every system call the guard makes, one entry a call, typed as the system declares it. The error
// codes are read through GetLastError here too, so that a stand-in for a failing call can give the
// code it failed with, and a stand-in for another call can overwrite it, as system calls may.
struct GuardSyscalls {
  decltype(&::SetWindowsHookExW) SetWindowsHookExW;
  decltype(&::UnhookWindowsHookEx) UnhookWindowsHookEx;
  decltype(&::CallNextHookEx) CallNextHookEx;
  decltype(&::CreateToolhelp32Snapshot) CreateToolhelp32Snapshot;
  decltype(&::Thread32First) Thread32First;
  decltype(&::Thread32Next) Thread32Next;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::EnumThreadWindows) EnumThreadWindows;
  decltype(&::GetCurrentThreadId) GetCurrentThreadId;
  decltype(&::GetCurrentProcessId) GetCurrentProcessId;
  decltype(&::GetLastError) GetLastError;
  decltype(&::GetTickCount64) GetTickCount64;
  decltype(&::GetStdHandle) GetStdHandle;
  decltype(&::GetNumberOfConsoleInputEvents) GetNumberOfConsoleInputEvents;
  decltype(&::SHFileOperationW) SHFileOperationW;
  decltype(&::MessageBeep) MessageBeep;
  decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
  decltype(&::Sleep) Sleep;
  decltype(&::AcquireSRWLockExclusive) AcquireSRWLockExclusive;
  decltype(&::ReleaseSRWLockExclusive) ReleaseSRWLockExclusive;
};

// The system's own calls.
extern const GuardSyscalls SystemGuardCalls;

// The calls the guard makes: SystemGuardCalls unless a test has replaced some. Change it only
// while no shell call is running.
extern GuardSyscalls GuardCalls;

// How many threads made during one guarded call get hooks of their own. A new thread is hooked
// by the TLS callback, under the loader lock, where nothing may be allocated: room for this many
// threads' hooks is made before the call starts, and a thread beyond them stays unhooked.
constexpr std::size_t ThreadsHookedDuringACall = 64;

// How often the handler of the console's closing looks whether the call has returned.
constexpr DWORD CloseWaitPollMs = 10;

} // namespace Platform
