// The fake's standard streams and process: what each stream is bound to, the writes to it (which
// fail on demand), the code pages, the console's colours and input mode, the last error, and the
// process's end.
#include "FakeModel.h"

#include <cstdio>

namespace Fake {

Stream* StreamOf(Platform::Handle handle) {
  if (handle == InputHandle)
    return &Sys.Input;
  if (handle == OutputHandle)
    return &Sys.Output;
  if (handle == ErrorHandle)
    return &Sys.Error;
  return nullptr;
}

bool FailInvalidHandle() {
  Sys.LastError = 6;
  return false;
}

} // namespace Fake

namespace Platform {

using Fake::Sys;

Handle StandardHandle(StandardStream stream) {
  Fake::Stream& target = stream == StandardStream::Input    ? Sys.Input
                         : stream == StandardStream::Output ? Sys.Output
                                                            : Sys.Error;
  if (target.Kind == Fake::StreamKind::None) {
    Sys.LastError = 6;
    return Fake::BadHandle;
  }
  return stream == StandardStream::Input    ? Fake::InputHandle
         : stream == StandardStream::Output ? Fake::OutputHandle
                                            : Fake::ErrorHandle;
}

Handle InvalidHandle() {
  return Fake::BadHandle;
}

std::uint32_t LastError() {
  return Sys.LastError;
}

bool IsCharacterDevice(Handle handle) {
  Fake::Stream* stream = Fake::StreamOf(handle);
  return stream != nullptr &&
         (stream->Kind == Fake::StreamKind::Console || stream->Kind == Fake::StreamKind::NulDevice);
}

bool WriteBytes(Handle handle, const char* data, std::size_t size) {
  Fake::Stream* stream = Fake::StreamOf(handle);
  if (stream == nullptr)
    return Fake::FailInvalidHandle();
  if (++stream->WriteCalls == stream->FailingWrite) {
    Sys.LastError = stream->WriteError;
    return false;
  }
  if (stream->Kind == Fake::StreamKind::NulDevice)
    return true;
  std::string bytes(data, size);
  stream->Written += bytes;
  stream->Writes.push_back(bytes);
  Sys.Transcript.push_back((stream == &Sys.Error ? "err " : "out ") + Fake::Visible(bytes));
  Sys.TranscriptAt.push_back(Sys.Clock);
  return true;
}

// Latin-1 stands in for the ANSI code page, ASCII for the OEM one. As in Windows' conversion, a
// character the page lacks becomes one '?', a surrogate pair included.
std::string ToAnsiCodePage(std::u16string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    bytes += c < 0x100 ? static_cast<char>(c) : '?';
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;
  }
  return bytes;
}

// The OEM page (437 or 850) puts 'é' at 0x82, where the ANSI page has it at 0xE9: a test that
// uses it tells the two conversions apart.
std::string ToOemCodePage(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text)
    bytes += c == u'\u00E9' ? '\x82' : c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
}

bool ScreenBufferAttributes(Handle output, std::uint16_t* attributes) {
  if (output != Fake::OutputHandle || Sys.Output.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  *attributes = Sys.ScreenAttributes;
  return true;
}

bool SetTextAttribute(Handle output, std::uint16_t attribute) {
  char entry[16];
  std::snprintf(entry, sizeof(entry), "attr 0x%02X", attribute);
  Sys.Transcript.push_back(entry);
  Sys.TranscriptAt.push_back(Sys.Clock);
  Sys.Attributes.push_back(attribute);
  return output == Fake::OutputHandle && Sys.Output.Kind == Fake::StreamKind::Console;
}

bool GetInputMode(Handle input, std::uint32_t* mode) {
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  *mode = Sys.InputMode;
  return true;
}

bool SetInputMode(Handle input, std::uint32_t mode) {
  Sys.InputModesSet.push_back(mode);
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  Sys.InputMode = mode;
  return true;
}

std::u16string ModuleFileName() {
  return Sys.ModulePath;
}

void EndOnInterrupt() {
  Sys.EndsOnInterrupt = true;
}

void EndProcess(int exitCode) {
  throw Fake::ProcessEnded{exitCode};
}

} // namespace Platform
