// The program's small runtime: buffered text channels bound to the standard streams, the pending
// I/O error, the I/O check that turns it into a fatal error, and the fatal error report.
//
// An "output statement" writes text to a channel, flushes the channel and runs the I/O check.
// A flush writes the buffer out at once on a character device (the console); on a file or pipe it
// does nothing, and the text stays buffered until the buffer fills or the process ends. Line ends
// are a single LF. Text is converted from UTF-16 to the ANSI code page as it enters the buffer.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Runtime {

constexpr std::size_t DefaultBufferCapacity = 1024;

struct TextChannel {
  Platform::Handle Handle = nullptr;
  bool IsDevice = false; // flushes write out at once
  std::size_t Capacity = DefaultBufferCapacity;
  std::string Buffer; // converted bytes not yet written
};

// The runtime's state, in one value.
struct RuntimeState {
  // Standard input is read as console records, never as text: the runtime keeps only its
  // handle.
  Platform::Handle Input = nullptr;
  // The channels bound to standard output and error.
  TextChannel Output;
  TextChannel ErrOutput;
  // The pending I/O error: the system error code of the first failure not yet raised, 0 when
  // none. KeepFirstIOError sets it; IOCheck raises it.
  std::uint32_t PendingIOError = 0;
};
extern RuntimeState State;

// Binds State.Input to the standard input handle. When the process has none that can be used, the
// system error code becomes the pending I/O error.
void OpenInput();

// Binds a channel to a standard stream with an empty buffer of the given capacity (at least 1).
// When the stream has no usable handle, the system error code becomes the pending I/O error.
void OpenChannel(TextChannel& channel, Platform::StandardStream stream,
                 std::size_t capacity = DefaultBufferCapacity);

// Appends text to the channel's buffer, writing the buffer out each time it fills. A failed write
// makes the system error code the pending I/O error (unless one is pending already) and drops the
// bytes. Text is written whether or not an error is pending.
void Write(TextChannel& channel, std::u16string_view text);
void WriteLine(TextChannel& channel, std::u16string_view text);

// Writes the buffer out when the channel is a character device; otherwise does nothing.
void Flush(TextChannel& channel);

// Writes the buffer out whatever the channel is bound to.
void WriteOut(TextChannel& channel);

// Makes code the pending I/O error, unless one is pending already: the first error is the one
// reported. A code of 0 (a failure the system gave no code for) counts as ERROR_INVALID_HANDLE.
void KeepFirstIOError(std::uint32_t code);

// When an I/O error is pending, raises the fatal I/O error; otherwise returns.
void IOCheck();

// One output statement on standard output: the text (and a line end), a flush, the I/O check.
void Print(std::u16string_view text);
void PrintLine(std::u16string_view text);

// A number in decimal digits, as the program's messages show error codes.
std::u16string Decimal(std::uint32_t value);

// The report of an unhandled I/O error, as written to standard error before conversion:
// "Exception EInOutError in module <module> at <address>." CR LF "I/O error <code>." CR LF CR LF.
std::u16string IOErrorReport(std::uint32_t code, std::u16string_view moduleFileName,
                             std::uintptr_t address);

// Writes the report for code, raised at address, to standard error in the OEM code page and
// ends the process with exit code 1 through Halt.
[[noreturn]] void RaiseIOError(std::uint32_t code, std::uintptr_t address);

// Writes out whatever the output and error channels still hold, then ends the process.
[[noreturn]] void Halt(int exitCode);

} // namespace Runtime
