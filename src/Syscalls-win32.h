// Every system call of the program's Win32 side, one entry a call, typed as the system declares
// it: the platform seam (Platform-win32.cpp) and the guard of the shell's windows
// (ShellWindowHooks-win32.cpp) reach the system only through this table, so that a test can
// replace any one call: fail it with an error code of its choice, or stand in for the system.
// The methods of the COM objects those calls hand out are not in it, nor are the interlocked
// intrinsics.
#pragma once

#include "Windows-win32.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

namespace Platform {

struct Syscalls {
  // Threads, hooks, processes and the clock.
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
  // The error codes are read through the table too, so that a stand-in for a failing call can
  // give the code it failed with, and a stand-in for another call can overwrite it, as system
  // calls may.
  decltype(&::GetLastError) GetLastError;
  decltype(&::SetLastError) SetLastError;
  decltype(&::GetTickCount64) GetTickCount64;
  decltype(&::Sleep) Sleep;
  decltype(&::AcquireSRWLockExclusive) AcquireSRWLockExclusive;
  decltype(&::ReleaseSRWLockExclusive) ReleaseSRWLockExclusive;
  decltype(&::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
  decltype(&::ExitProcess) ExitProcess;
  decltype(&::GetModuleHandleW) GetModuleHandleW;
  decltype(&::GetModuleFileNameW) GetModuleFileNameW;
  // Streams and text.
  decltype(&::GetStdHandle) GetStdHandle;
  decltype(&::GetFileType) GetFileType;
  decltype(&::WriteFile) WriteFile;
  decltype(&::WideCharToMultiByte) WideCharToMultiByte;
  decltype(&::MultiByteToWideChar) MultiByteToWideChar;
  decltype(&::CompareStringOrdinal) CompareStringOrdinal;
  decltype(&::LoadStringW) LoadStringW;
  // The console and the keyboard.
  decltype(&::GetConsoleScreenBufferInfo) GetConsoleScreenBufferInfo;
  decltype(&::SetConsoleTextAttribute) SetConsoleTextAttribute;
  decltype(&::GetConsoleMode) GetConsoleMode;
  decltype(&::SetConsoleMode) SetConsoleMode;
  decltype(&::ReadConsoleInputW) ReadConsoleInputW;
  decltype(&::PeekConsoleInputW) PeekConsoleInputW;
  decltype(&::GetNumberOfConsoleInputEvents) GetNumberOfConsoleInputEvents;
  decltype(&::FlushConsoleInputBuffer) FlushConsoleInputBuffer;
  decltype(&::GetAsyncKeyState) GetAsyncKeyState;
  decltype(&::GetKeyState) GetKeyState;
  decltype(&::MapVirtualKeyW) MapVirtualKeyW;
  decltype(&::ToUnicode) ToUnicode;
  decltype(&::MessageBeep) MessageBeep;
  // Files, folders and the shell.
  decltype(&::GetFileAttributesW) GetFileAttributesW;
  decltype(&::SHGetSpecialFolderPathW) SHGetSpecialFolderPathW;
  decltype(&::SHQueryRecycleBinW) SHQueryRecycleBinW;
  decltype(&::SHFileOperationW) SHFileOperationW;
  decltype(&::SHGetDesktopFolder) SHGetDesktopFolder;
  decltype(&::SHGetSpecialFolderLocation) SHGetSpecialFolderLocation;
  decltype(&::CoInitializeEx) CoInitializeEx;
  decltype(&::CoUninitialize) CoUninitialize;
  decltype(&::CoTaskMemFree) CoTaskMemFree;
};

// The system's own calls.
extern const Syscalls SystemCalls;

// The calls the program makes: SystemCalls unless a test has replaced some. Change it only while
// no shell call is running.
extern Syscalls Calls;

} // namespace Platform
