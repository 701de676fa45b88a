#include "Console.h"

#include "Runtime.h"

namespace Console {

Platform::Handle InputHandle = nullptr;
Platform::Handle OutputHandle = nullptr;
std::uint8_t CurrentAttribute = 0;
KeyCode PendingKeyCode = 0;

void ConsoleStartup() {
  Runtime::OpenChannel(Runtime::Input, Platform::StandardStream::Input);
  Runtime::IOCheck();
  Runtime::OpenChannel(Runtime::Output, Platform::StandardStream::Output);
  Runtime::IOCheck();
  InputHandle = Runtime::Input.Handle;
  OutputHandle = Runtime::Output.Handle;
  Runtime::OpenChannel(Runtime::ErrOutput, Platform::StandardStream::Error);
  Runtime::IOCheck();

  std::uint16_t attributes = 0;
  if (!Platform::ScreenBufferAttributes(OutputHandle, &attributes)) {
    Runtime::SetPendingIOError(Platform::LastError());
    return;
  }
  CurrentAttribute = static_cast<std::uint8_t>(attributes & 0xFF);
}

void SetForeground(std::uint8_t color) {
  CurrentAttribute = static_cast<std::uint8_t>((CurrentAttribute & 0xF0) | (color & 0x0F));
  Platform::SetTextAttribute(OutputHandle, CurrentAttribute);
}

KeyCode NextKey() {
  if (PendingKeyCode != 0) {
    KeyCode held = PendingKeyCode;
    PendingKeyCode = 0;
    return held;
  }

  std::uint32_t savedMode = 0;
  Platform::GetInputMode(InputHandle, &savedMode);
  // Mode 0: no line input, no echo, no processed input, so Ctrl+C arrives as character 3.
  Platform::SetInputMode(InputHandle, 0);

  KeyCode result = 0;
  for (;;) {
    Platform::InputRecord record;
    std::uint32_t count = 0;
    if (!Platform::ReadInputRecord(InputHandle, &record, &count)) {
      // Input from a file, a pipe or NUL fails every read at once: retrying would spin forever.
      std::uint32_t error = Platform::LastError();
      Platform::SetInputMode(InputHandle, savedMode);
      Runtime::SetPendingIOError(error);
      Runtime::IOCheck();
    }
    if (count == 0 || record.EventType != Platform::EventType::Key || !record.KeyDown)
      continue;
    // The whole UTF-16 code unit counts: keeping only its low byte would read 'ř' (U+0159) as 'Y'.
    if (record.UnicodeChar != 0) {
      result = record.UnicodeChar;
      break;
    }
  }

  Platform::SetInputMode(InputHandle, savedMode);
  return result;
}

} // namespace Console
