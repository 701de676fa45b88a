// The fake system behind the platform seam: state the tests set, and records of what was asked.
#include "FakePlatform.h"

#include "Console.h"
#include "KelvaneTempClear.h"
#include "ResourceIds.h"
#include "Runtime.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace Fake {

System Sys;

namespace {

Platform::Handle const InputHandle = reinterpret_cast<Platform::Handle>(0x11);
Platform::Handle const OutputHandle = reinterpret_cast<Platform::Handle>(0x22);
Platform::Handle const ErrorHandle = reinterpret_cast<Platform::Handle>(0x33);
Platform::Handle const BadHandle = reinterpret_cast<Platform::Handle>(-1);

Stream* StreamOf(Platform::Handle handle) {
  if (handle == InputHandle)
    return &Sys.Input;
  if (handle == OutputHandle)
    return &Sys.Output;
  if (handle == ErrorHandle)
    return &Sys.Error;
  return nullptr;
}

// A call on a handle that is not what it needs: fails like Win32 does, with ERROR_INVALID_HANDLE.
bool FailInvalidHandle() {
  Sys.LastError = 6;
  return false;
}

} // namespace

std::string Narrow(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text)
    bytes += c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
}

std::size_t UnsteppedRecords() {
  return Sys.TypedAhead.size() + Sys.Keys.size() + Console::Keyboard.ReadAhead.size();
}

std::string Visible(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else if (c == '\0')
      text += "\\0";
    else
      text += c;
  }
  return text;
}

void Reset() {
  Sys = System{};
  const unsigned folderIds[] = {IDS_FOLDER_TEMPORARY_DREAMS, IDS_FOLDER_PORTRAIT_CACHE,
                                IDS_FOLDER_TEMPORARY_FILES,  IDS_FOLDER_DYNAMIC_AVATARS,
                                IDS_FOLDER_PERMANENT_MAPS,   IDS_FOLDER_TEMPORARY_PATCHES};
  Sys.Strings = {{IDS_VENDOR_PATH, VendorPath}};
  for (std::size_t i = 0; i < FolderNames.size(); ++i)
    Sys.Strings[folderIds[i]] = FolderNames[i];
  Runtime::State = Runtime::RuntimeState{};
  Console::InputHandle = nullptr;
  Console::OutputHandle = nullptr;
  Console::CurrentAttribute = 0;
  Console::PendingKeyCode = 0;
  Console::Keyboard = Console::KeyboardState{};
  KelvaneTempClear::DataFolder.clear();
}

int RunProgram() {
  return RunUntilEnd([] { KelvaneTempClear::ProgramMain(); });
}

Platform::InputRecord KeyDown(char16_t character, std::uint16_t virtualKey,
                              std::uint32_t controlKeyState) {
  Platform::InputRecord record;
  record.EventType = Platform::EventType::Key;
  record.KeyDown = true;
  record.RepeatCount = 1;
  record.VirtualKeyCode = virtualKey;
  record.UnicodeChar = character;
  record.ControlKeyState = controlKeyState;
  return record;
}

Platform::InputRecord KeyUp(char16_t character, std::uint16_t virtualKey) {
  Platform::InputRecord record = KeyDown(character, virtualKey);
  record.KeyDown = false;
  return record;
}

Platform::InputRecord OtherEvent(std::uint16_t eventType) {
  Platform::InputRecord record;
  record.EventType = eventType;
  return record;
}

void Press(char16_t character, std::uint16_t virtualKey, std::uint32_t controlKeyState) {
  Sys.Keys.push_back(KeyDown(character, virtualKey, controlKeyState));
  Sys.Keys.push_back(KeyUp(character, virtualKey));
}

std::vector<std::u16string> RecycledFolderNames() {
  const std::u16string prefix = Sys.FolderPathText + VendorPath;
  std::vector<std::u16string> names;
  for (const RecordedFileOperation& operation : Sys.FileOperations) {
    std::u16string path = operation.From.substr(0, operation.From.find(u'\0'));
    if (path.compare(0, prefix.size(), prefix) == 0)
      path.erase(0, prefix.size());
    names.push_back(path);
  }
  return names;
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

bool ReadInputRecord(Handle input, InputRecord* record, std::uint32_t* count) {
  ++Sys.ReadCalls;
  Sys.InputModeDuringRead.push_back(Sys.InputMode);
  // Input that is not a console fails every read at once with ERROR_INVALID_HANDLE, and so does
  // a script that has run out (with ReadError). The record is left with whatever it held.
  *count = 0;
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  if (Sys.ReadCalls == Sys.FailingRead) {
    Sys.LastError = Sys.FailingReadError;
    return false;
  }
  std::deque<Platform::InputRecord>& queue = Sys.TypedAhead.empty() ? Sys.Keys : Sys.TypedAhead;
  if (queue.empty()) {
    Sys.LastError = Sys.ReadError;
    return false;
  }
  *record = queue.front();
  queue.pop_front();
  *count = 1;
  return true;
}

std::uint32_t DiscardInput(Handle input) {
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return 0;
  auto discarded = static_cast<std::uint32_t>(Sys.TypedAhead.size());
  if (Sys.Clock < Sys.TypedAheadArrivingUntil)
    ++discarded;
  Sys.TypedAhead.clear();
  return discarded;
}

std::uint32_t PendingInputCount(Handle input) {
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return 0;
  return static_cast<std::uint32_t>(Sys.TypedAhead.size() + Sys.Keys.size());
}

bool IsKeyDown(std::uint16_t virtualKey) {
  return std::any_of(Sys.Keyboard.begin(), Sys.Keyboard.end(), [&](const Fake::KeyHold& hold) {
    return hold.VirtualKey == virtualKey && hold.DownAt <= Sys.Clock && Sys.Clock < hold.UpAt;
  });
}

void Pause(std::uint32_t milliseconds) {
  const std::uint32_t tick = Sys.PauseTickMs;
  Sys.Clock += (milliseconds + tick - 1) / tick * tick;
}

std::uint64_t Now() {
  return Sys.Clock;
}

bool FolderPath(char16_t* buffer, int folder) {
  Sys.FolderBufferWasClear =
      std::all_of(buffer, buffer + FolderPathBufferSize, [](char16_t c) { return c == 0; });
  if (folder != FolderCommonAppData)
    return false;
  // Like Wine, the fake may write a path and still report failure.
  std::size_t length = std::min(Sys.FolderPathText.size(), FolderPathBufferSize);
  std::copy_n(Sys.FolderPathText.begin(), length, buffer);
  return Sys.FolderPathSucceeds;
}

std::u16string LoadResourceString(unsigned id) {
  auto found = Sys.Strings.find(id);
  return found == Sys.Strings.end() ? std::u16string() : found->second;
}

bool FolderExists(std::u16string_view path) {
  return std::find(Sys.MissingFolders.begin(), Sys.MissingFolders.end(), path) ==
         Sys.MissingFolders.end();
}

ShellCallResult RunShellFileOperation(ShellFileOperation* operation, ShellInputFilter filter) {
  const auto found = Sys.ShellAnswers.find(++Sys.ShellCalls);
  const Fake::ShellAnswer answer =
      found == Sys.ShellAnswers.end() ? Fake::ShellAnswer{} : found->second;
  if (answer.GuardError != 0)
    return {false, answer.GuardError, 0, {}, {}};
  // Copy the source list up to and including the NUL that ends it.
  std::u16string from;
  if (operation->From != nullptr) {
    for (const char16_t* p = operation->From;; ++p) {
      from += *p;
      if (*p == u'\0' && from.size() >= 2 && from[from.size() - 2] == u'\0')
        break;
    }
  }
  Sys.FileOperations.push_back({operation->Hwnd, operation->Func, from, operation->To == nullptr,
                                operation->Flags, operation->AnyOperationsAborted,
                                operation->NameMappings, operation->ProgressTitle == nullptr,
                                Sys.Clock, filter == &KelvaneTempClear::ShellWindowTakesInput});
  Sys.Transcript.push_back("recycle " + Fake::Narrow(from.substr(0, from.find(u'\0'))));
  operation->AnyOperationsAborted = answer.Aborted;
  Sys.Clock += answer.TakesMs;
  // Not read yet when the call ends, ahead of everything still to come.
  Sys.TypedAhead.insert(Sys.TypedAhead.end(), answer.TypedMeanwhile.begin(),
                        answer.TypedMeanwhile.end());
  ShellCallResult result{true, 0, answer.Result, {}, {}};
  for (std::uint16_t key : answer.KeysPressed) {
    result.Pressed.set(key);
    result.Seen.set(key);
  }
  for (std::uint16_t key : answer.KeysReleasedThere)
    result.Seen.set(key);
  return result;
}

std::u16string ModuleFileName() {
  return Sys.ModulePath;
}

void EndProcess(int exitCode) {
  throw Fake::ProcessEnded{exitCode};
}

} // namespace Platform
