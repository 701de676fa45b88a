// The runtime: text channels on the standard streams, the pending I/O error and the fatal report.
#include "Runtime.h"

#include <algorithm>

#if defined(_MSC_VER)
#include <intrin.h>
#define KTC_NOINLINE __declspec(noinline)
#define KTC_RETURN_ADDRESS() reinterpret_cast<std::uintptr_t>(_ReturnAddress())
#else
#define KTC_NOINLINE __attribute__((noinline))
#define KTC_RETURN_ADDRESS() reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))
#endif

namespace Runtime {

RuntimeState State;

namespace {

// ERROR_INVALID_HANDLE: stands in when the system reports a failure without a code, so that a
// failure can never be mistaken for "no error pending".
constexpr std::uint32_t ErrorInvalidHandle = 6;

// A pointer-width address in upper-case hexadecimal, zero-padded.
std::u16string Hexadecimal(std::uintptr_t value) {
  std::u16string digits(sizeof(value) * 2, u'0');
  for (auto position = digits.rbegin(); position != digits.rend(); ++position) {
    *position = u"0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  }
  return digits;
}

std::u16string_view FileNamePart(std::u16string_view path) {
  auto separator = path.find_last_of(u"\\/:");
  return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

} // namespace

void OpenChannel(TextChannel& channel, Platform::StandardStream stream, std::size_t capacity) {
  channel.Buffer.clear();
  channel.Capacity = std::max<std::size_t>(capacity, 1);
  channel.Handle = Platform::StandardHandle(stream);
  if (channel.Handle == Platform::InvalidHandle()) {
    KeepFirstIOError(Platform::LastError());
    channel.IsDevice = false;
    return;
  }
  channel.IsDevice = Platform::IsCharacterDevice(channel.Handle);
}

void WriteOut(TextChannel& channel) {
  if (channel.Buffer.empty())
    return;
  if (!Platform::WriteBytes(channel.Handle, channel.Buffer.data(), channel.Buffer.size()))
    KeepFirstIOError(Platform::LastError());
  channel.Buffer.clear();
}

void Write(TextChannel& channel, std::u16string_view text) {
  std::string bytes = Platform::ToAnsiCodePage(text);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t room = channel.Capacity - channel.Buffer.size();
    std::size_t taken = std::min(room, rest.size());
    channel.Buffer.append(rest.substr(0, taken));
    rest.remove_prefix(taken);
    if (channel.Buffer.size() >= channel.Capacity)
      WriteOut(channel);
  }
}

void WriteLine(TextChannel& channel, std::u16string_view text) {
  Write(channel, text);
  Write(channel, u"\n");
}

void Flush(TextChannel& channel) {
  if (channel.IsDevice)
    WriteOut(channel);
}

void OpenInput() {
  State.Input = Platform::StandardHandle(Platform::StandardStream::Input);
  if (State.Input == Platform::InvalidHandle())
    KeepFirstIOError(Platform::LastError());
}

void KeepFirstIOError(std::uint32_t code) {
  if (State.PendingIOError == 0)
    State.PendingIOError = code != 0 ? code : ErrorInvalidHandle;
}

KTC_NOINLINE void IOCheck() {
  if (State.PendingIOError != 0)
    RaiseIOError(State.PendingIOError, KTC_RETURN_ADDRESS());
}

void Print(std::u16string_view text) {
  Write(State.Output, text);
  Flush(State.Output);
  IOCheck();
}

void PrintLine(std::u16string_view text) {
  WriteLine(State.Output, text);
  Flush(State.Output);
  IOCheck();
}

std::u16string Decimal(std::uint32_t value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::u16string IOErrorReport(std::uint32_t code, std::u16string_view moduleFileName,
                             std::uintptr_t address) {
  std::u16string report = u"Exception EInOutError in module ";
  report += FileNamePart(moduleFileName);
  report += u" at ";
  report += Hexadecimal(address);
  report += u".\r\n";
  // The runtime has no texts of its own for I/O error codes, so every code gets the generic
  // message, which never ends in a full stop: one is added.
  report += u"I/O error ";
  report += Decimal(code);
  report += u".\r\n\r\n";
  return report;
}

void RaiseIOError(std::uint32_t code, std::uintptr_t address) {
  WriteOut(State.ErrOutput);
  // The report goes straight to the standard-error handle: the channel may not be open yet when
  // start-up itself fails.
  std::string report =
      Platform::ToOemCodePage(IOErrorReport(code, Platform::ModuleFileName(), address));
  Platform::WriteBytes(Platform::StandardHandle(Platform::StandardStream::Error), report.data(),
                       report.size());
  Halt(1);
}

void Halt(int exitCode) {
  WriteOut(State.Output);
  WriteOut(State.ErrOutput);
  Platform::EndProcess(exitCode);
}

} // namespace Runtime
