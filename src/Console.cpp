// The console layer's I/O: start-up, colour, the reads around the key rules, the discard, the
// take-back and the quiet wait.
#include "Console.h"

#include "Runtime.h"

#include <array>
#include <vector>

namespace Console {

ConsoleState State;

Platform::Handle InputHandle() {
  return Runtime::State.Input;
}

Platform::Handle OutputHandle() {
  return Runtime::State.Output.Handle;
}

using KeyRules::KeyReaderStep;
using KeyRules::QueuedInput;
using KeyRules::StepKeyReader;
using KeyRules::TakeBackAfterShellCall;
using KeyRules::WindowKeys;

void ConsoleStartup() {
  Runtime::OpenInput();
  Runtime::IOCheck();
  Runtime::OpenChannel(Runtime::State.Output, Platform::StandardStream::Output);
  Runtime::IOCheck();
  Runtime::OpenChannel(Runtime::State.ErrOutput, Platform::StandardStream::Error);
  Runtime::IOCheck();

  std::uint16_t attributes = 0;
  if (!Platform::ScreenBufferAttributes(OutputHandle(), &attributes)) {
    Runtime::KeepFirstIOError(Platform::LastError());
    return;
  }
  State.CurrentAttribute = static_cast<std::uint8_t>(attributes & 0xFF);
}

void SetForeground(std::uint8_t color) {
  State.CurrentAttribute =
      static_cast<std::uint8_t>((State.CurrentAttribute & 0xF0) | (color & 0x0F));
  Platform::SetTextAttribute(OutputHandle(), State.CurrentAttribute);
}

namespace {

// One record from the console into *record. False when the input cannot be read: input from a
// file, a pipe or NUL fails every read at once, so retrying would spin forever. The error is then
// the pending I/O error.
bool ReadRecord(Platform::InputRecord* record) {
  for (;;) {
    std::uint32_t count = 0;
    if (!Platform::ReadInputRecord(InputHandle(), record, &count)) {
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
    if (Platform::DiscardInput(InputHandle()) != 0)
      lastArrival = now;
    if (now - lastArrival >= TypeAheadQuietMs || now - start >= TypeAheadTimeoutMs)
      break;
    Platform::Pause(TypeAheadPollMs);
  }
}

namespace {

// Every record the console holds now, in order. Reads nothing once an I/O error is pending: the
// next output statement raises it.
std::vector<Platform::InputRecord> ReadPendingInput() {
  std::vector<Platform::InputRecord> records;
  for (std::uint32_t pending = Platform::PendingInputCount(InputHandle());
       pending > 0 && Runtime::State.PendingIOError == 0; --pending) {
    Platform::InputRecord record;
    if (!ReadRecord(&record))
      break;
    records.push_back(record);
  }
  return records;
}

} // namespace

void KeepTypeAhead() {
  for (const Platform::InputRecord& record : ReadPendingInput())
    State.Keyboard.ReadAhead.push_back(QueuedInput::Of(record));
}

void TakeKeyboardBack(TakenFrom from, const WindowKeys& window) {
  if (from == TakenFrom::Start) {
    // The shell starts the program on Enter's key-down: that key's auto-repeat, and its key-up,
    // would reach the first question. A key-up that the discard dropped leaves no key held.
    for (std::uint16_t virtualKey = 0x01; virtualKey <= 0xFE; ++virtualKey)
      if (IsKeyboardKey(virtualKey) && Platform::IsKeyDown(virtualKey))
        State.Keyboard.Reader.HeldKeys.set(virtualKey);
    return;
  }
  const std::vector<Platform::InputRecord> arrived = ReadPendingInput();
  KeySet downNow, upNow;
  WindowKeys keys = window;
  for (std::uint16_t virtualKey = 0; virtualKey < Platform::VirtualKey::Count; ++virtualKey) {
    if (!IsKeyboardKey(virtualKey)) {
      keys.Pressed.reset(virtualKey); // the mouse's buttons have no records in the console
      keys.ReleasedUnseen.reset(virtualKey);
      continue;
    }
    // Down already at the last take-back, and not seen up since: the yes that came between was
    // another key, and the keyboard repeats only the key pressed last, so its next key-down is a
    // press of its own.
    const bool down = Platform::IsKeyDown(virtualKey);
    if (down && !State.Keyboard.DownAtTakeBack.test(virtualKey))
      downNow.set(virtualKey);
    if (!down)
      upNow.set(virtualKey);
  }
  KeySet pressedHere;
  for (const QueuedInput& entry : TakeBackAfterShellCall(arrived, keys, downNow, upNow)) {
    State.Keyboard.ReadAhead.push_back(entry);
    if (!entry.IsMark && entry.Record.EventType == Platform::EventType::Key &&
        entry.Record.KeyDown && entry.Record.VirtualKeyCode < Platform::VirtualKey::Count)
      pressedHere.set(entry.Record.VirtualKeyCode);
  }
  // A key down with no press of its own to read went down in the shell's window (or elsewhere),
  // and Wine may never see it come up: the quiet wait counts it once it has been seen up. A key
  // whose press waits in the records is down at the console, and counts as any key does.
  State.Keyboard.DownAtTakeBack |= downNow & ~pressedHere;
}

KeyPress NextKeyPress() {
  std::uint32_t savedMode = 0;
  Platform::GetInputMode(InputHandle(), &savedMode);
  // Mode 0: no line input, no echo, no processed input, so Ctrl+C arrives as character 3.
  Platform::SetInputMode(InputHandle(), 0);

  std::optional<KeyPress> press;
  bool readable = true;
  while (!press) {
    Platform::InputRecord record;
    if (!State.Keyboard.ReadAhead.empty()) {
      const QueuedInput entry = State.Keyboard.ReadAhead.front();
      State.Keyboard.ReadAhead.pop_front();
      if (entry.IsMark) {
        State.Keyboard.Reader.HeldKeys |= entry.Hold;
        State.Keyboard.Reader.HeldKeys &= ~entry.Release;
        continue;
      }
      record = entry.Record;
    } else if (!ReadRecord(&record)) {
      readable = false;
      break;
    }
    const KeyReaderStep step = StepKeyReader(State.Keyboard.Reader, record);
    State.Keyboard.Reader = step.State;
    press = step.Press;
    if (step.StepAgain)
      State.Keyboard.ReadAhead.push_front(QueuedInput::Of(record));
  }

  Platform::SetInputMode(InputHandle(), savedMode);
  if (!readable)
    Runtime::IOCheck(); // the read's error is pending: this does not return
  return *press;
}

KeyCode NextKey() {
  if (State.PendingKeyCode != 0) {
    const KeyCode held = State.PendingKeyCode;
    State.PendingKeyCode = 0;
    return held;
  }
  const KeyPress press = NextKeyPress();
  State.PendingKeyCode = press.Second;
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

// The keys down now; a key found down at the take-back counts again once it has been seen up.
KeySet KeysDown() {
  KeySet down;
  for (std::uint16_t virtualKey = 0x01; virtualKey <= 0xFE; ++virtualKey) {
    if (!IsKeyboardKey(virtualKey))
      continue;
    if (!Platform::IsKeyDown(virtualKey))
      State.Keyboard.DownAtTakeBack.reset(virtualKey);
    else if (!State.Keyboard.DownAtTakeBack.test(virtualKey))
      down.set(virtualKey);
  }
  return down;
}

} // namespace

KeyboardWait WaitForQuietKeyboard() {
  const std::uint64_t start = Platform::Now();
  // The answering key may still be down, and a key may come up between two looks: the quiet
  // time counts from the last look that saw one down, and from the start. One key seen down at
  // every look for a second or more is a key held down, rather than keys that keep coming.
  std::uint64_t lastBusy = start;
  std::array<std::uint64_t, Platform::VirtualKey::Count> downSince{};
  KeySet wasDown;
  bool held = false;
  for (;;) {
    const std::uint64_t now = Platform::Now();
    const KeySet down = KeysDown();
    for (std::size_t key = 0; key < down.size(); ++key) {
      if (down.test(key) && !wasDown.test(key))
        downSince[key] = now;
      held = held || (down.test(key) && now - downSince[key] >= KeyboardHeldMs);
    }
    wasDown = down;
    if (down.any())
      lastBusy = now;
    else if (now - lastBusy >= KeyboardSettleMs)
      return KeyboardWait::Quiet;
    if (now - start >= KeyboardQuietTimeoutMs)
      return held ? KeyboardWait::KeyHeld : KeyboardWait::KeysKeptComing;
    Platform::Pause(KeyboardPollMs);
  }
}

} // namespace Console
