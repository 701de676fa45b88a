// The console layer's I/O: start-up, colour, the reads around the key rules, the discard, the
// take-back and the quiet wait.
#include "Console.h"

#include "Runtime.h"

namespace Console {

Platform::Handle InputHandle = nullptr;
Platform::Handle OutputHandle = nullptr;
std::uint8_t CurrentAttribute = 0;
KeyCode PendingKeyCode = 0;
KeyboardState Keyboard;

void ConsoleStartup() {
  Runtime::OpenInput();
  Runtime::IOCheck();
  Runtime::OpenChannel(Runtime::State.Output, Platform::StandardStream::Output);
  Runtime::IOCheck();
  InputHandle = Runtime::State.Input;
  OutputHandle = Runtime::State.Output.Handle;
  Runtime::OpenChannel(Runtime::State.ErrOutput, Platform::StandardStream::Error);
  Runtime::IOCheck();

  std::uint16_t attributes = 0;
  if (!Platform::ScreenBufferAttributes(OutputHandle, &attributes)) {
    Runtime::KeepFirstIOError(Platform::LastError());
    return;
  }
  CurrentAttribute = static_cast<std::uint8_t>(attributes & 0xFF);
}

void SetForeground(std::uint8_t color) {
  CurrentAttribute = static_cast<std::uint8_t>((CurrentAttribute & 0xF0) | (color & 0x0F));
  Platform::SetTextAttribute(OutputHandle, CurrentAttribute);
}

namespace {

// One record from the console into *record. False when the input cannot be read: input from a
// file, a pipe or NUL fails every read at once, so retrying would spin forever. The error is then
// the pending I/O error.
bool ReadRecord(Platform::InputRecord* record) {
  for (;;) {
    std::uint32_t count = 0;
    if (!Platform::ReadInputRecord(InputHandle, record, &count)) {
      Runtime::KeepFirstIOError(Platform::LastError());
      return false;
    }
    if (count != 0)
      return true;
  }
}

} // namespace

void DiscardTypeAhead() {
  const std::uint64_t start = Platform::Now();
  std::uint64_t lastArrival = start;
  for (;;) {
    const std::uint64_t now = Platform::Now();
    if (Platform::DiscardInput(InputHandle) != 0)
      lastArrival = now;
    if (now - lastArrival >= TypeAheadQuietMs || now - start >= TypeAheadTimeoutMs)
      break;
    Platform::Pause(TypeAheadPollMs);
  }
}

namespace {

// Moves every record the console holds into Keyboard.ReadAhead, in order, but the key events of
// the keys in drop. Reads nothing once an I/O error is pending: the next output statement raises
// it.
void ReadPendingInput(const KeySet& drop) {
  for (std::uint32_t pending = Platform::PendingInputCount(InputHandle);
       pending > 0 && Runtime::State.PendingIOError == 0; --pending) {
    Platform::InputRecord record;
    if (!ReadRecord(&record))
      return;
    const bool dropped = record.EventType == Platform::EventType::Key &&
                         record.VirtualKeyCode < Platform::VirtualKey::Count &&
                         drop.test(record.VirtualKeyCode);
    if (!dropped)
      Keyboard.ReadAhead.push_back(record);
  }
}

} // namespace

void KeepTypeAhead() {
  ReadPendingInput({});
}

void TakeKeyboardBack(TakenFrom from, const KeySet& pressedIntoWindow, const KeySet& seenInWindow) {
  // A key pressed into the shell's window belongs to it: its repeats and key-up that reached the
  // console meanwhile go. A key typed at the console once the window had closed, before the
  // shell's call returned, stays.
  if (from == TakenFrom::ShellCall)
    ReadPendingInput(seenInWindow);
  // The shell starts the program on Enter's key-down, and the shell's window closes on a key's
  // key-down: that key's auto-repeat, and its key-up, would reach the next question. A key-up
  // that the discard dropped, or that went to the shell's window, leaves no key held here.
  for (std::uint16_t virtualKey = 0x01; virtualKey <= 0xFE; ++virtualKey) {
    // Down already when the keyboard was last taken back, and not seen up since: the yes that
    // came between was another key, and the keyboard repeats only the key pressed last, so its
    // next key-down is a press of its own.
    if (from == TakenFrom::ShellCall && Keyboard.DownAtTakeBack.test(virtualKey))
      continue;
    if (IsKeyboardKey(virtualKey) && pressedIntoWindow.test(virtualKey))
      Keyboard.Reader.HeldKeys.set(virtualKey);
    if (IsKeyboardKey(virtualKey) && Platform::IsKeyDown(virtualKey)) {
      Keyboard.Reader.HeldKeys.set(virtualKey);
      // A key held through start-up has been seen going down by nothing of Wine's but the
      // keyboard, and it counts for the quiet wait as any key does; a stuck key then still keeps
      // the shell from being asked.
      if (from == TakenFrom::ShellCall)
        Keyboard.DownAtTakeBack.set(virtualKey);
    }
  }
}

KeyPress NextKeyPress() {
  std::uint32_t savedMode = 0;
  Platform::GetInputMode(InputHandle, &savedMode);
  // Mode 0: no line input, no echo, no processed input, so Ctrl+C arrives as character 3.
  Platform::SetInputMode(InputHandle, 0);

  std::optional<KeyPress> press;
  bool readable = true;
  while (!press) {
    Platform::InputRecord record;
    if (!Keyboard.ReadAhead.empty()) {
      record = Keyboard.ReadAhead.front();
      Keyboard.ReadAhead.pop_front();
    } else if (!ReadRecord(&record)) {
      readable = false;
      break;
    }
    const KeyReaderStep step = StepKeyReader(Keyboard.Reader, record);
    Keyboard.Reader = step.State;
    press = step.Press;
    if (step.StepAgain)
      Keyboard.ReadAhead.push_front(record);
  }

  Platform::SetInputMode(InputHandle, savedMode);
  if (!readable)
    Runtime::IOCheck(); // the read's error is pending: this does not return
  return *press;
}

KeyCode NextKey() {
  if (PendingKeyCode != 0) {
    const KeyCode held = PendingKeyCode;
    PendingKeyCode = 0;
    return held;
  }
  const KeyPress press = NextKeyPress();
  PendingKeyCode = press.Second;
  return press.Code;
}

bool IsKeyboardKey(std::uint16_t virtualKey) {
  switch (virtualKey) {
  case Platform::VirtualKey::LButton:
  case Platform::VirtualKey::RButton:
  case Platform::VirtualKey::MButton:
  case Platform::VirtualKey::XButton1:
  case Platform::VirtualKey::XButton2:
    return false;
  default:
    return virtualKey >= 0x01 && virtualKey <= 0xFE;
  }
}

namespace {

// A key found down at the take-back counts again once it has been seen up.
bool AnyKeyDown() {
  bool down = false;
  for (std::uint16_t virtualKey = 0x01; virtualKey <= 0xFE; ++virtualKey) {
    if (!IsKeyboardKey(virtualKey))
      continue;
    if (!Platform::IsKeyDown(virtualKey))
      Keyboard.DownAtTakeBack.reset(virtualKey);
    else if (!Keyboard.DownAtTakeBack.test(virtualKey))
      down = true;
  }
  return down;
}

} // namespace

bool WaitForQuietKeyboard() {
  const std::uint64_t start = Platform::Now();
  // The answering key may still be down, and a key may come up between two looks: the quiet
  // time counts from the last look that saw one down, and from the start.
  std::uint64_t lastBusy = start;
  for (;;) {
    const std::uint64_t now = Platform::Now();
    if (AnyKeyDown())
      lastBusy = now;
    else if (now - lastBusy >= KeyboardSettleMs)
      return true;
    if (now - start >= KeyboardQuietTimeoutMs)
      return false;
    Platform::Pause(KeyboardPollMs);
  }
}

} // namespace Console
