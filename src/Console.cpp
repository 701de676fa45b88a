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

using KeyRules::QueuedInput;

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

namespace {

// Every virtual key down on the keyboard itself now, the mouse buttons included.
KeySet KeyStateNow() {
  KeySet down;
  for (std::uint16_t virtualKey = 0x01; virtualKey <= 0xFE; ++virtualKey)
    if (Platform::IsKeyDown(virtualKey))
      down.set(virtualKey);
  return down;
}

} // namespace

void TakeKeyboardBackAtStart() {
  // The shell starts the program on Enter's key-down: that key's auto-repeat, and its key-up,
  // would reach the first question. A key-up that the discard dropped leaves no key held.
  KeyRules::ProgramStarted(State.Keyboard, KeyStateNow());
}

void TakeKeyboardBack(const KeyRules::ShellCallKeys& call) {
  KeyRules::TakeBackInput input;
  input.Down = KeyStateNow();
  input.Arrived = ReadPendingInput();
  input.ArrivedByReturn = input.Arrived.size();
  input.Call = call;
  input.DownAtTakeBack = State.Keyboard.DownAtTakeBack;
  // A key's record reaches the console a few milliseconds after the key state shows it down: a
  // key pressed in the call's last moments is down with no record yet. Its record is waited for
  // a moment, so that the press keeps its own character; one that never comes (the press went to
  // a window that was going) is made up by the rule.
  const std::uint64_t start = Platform::Now();
  while (KeyRules::KeysAwaitingRecord(input).any() && Runtime::State.PendingIOError == 0 &&
         Platform::Now() - start < TakeBackRecordWaitMs) {
    Platform::Pause(TakeBackPollMs);
    for (const Platform::InputRecord& record : ReadPendingInput())
      input.Arrived.push_back(record);
  }
  // The presses to make up are read off the key state here, so that the rule needs no system.
  const KeySet madeUp = KeyRules::KeysToMakeUp(input);
  for (std::uint16_t key = 0; key < Platform::VirtualKey::Count; ++key)
    if (madeUp.test(key))
      input.MadeUp.push_back(Platform::MadeUpKeyDown(key));
  KeyRules::ShellCallReturned(State.Keyboard, input);
}

GuardedCall CallTheShellGuarded(Platform::ShellFileOperation* operation) {
  KeepTypeAhead();
  ShellWindowRule::State guard = ShellWindowRule::StartedAt(Platform::Now());
  GuardedCall called;
  called.Call = Platform::RunShellFileOperation(operation, ShellWindowRule::FilterOf, &guard);
  TakeKeyboardBack({guard.Keys, guard.WindowShown});
  called.WindowShown = guard.WindowShown;
  called.Answers = guard.Answers;
  return called;
}

KeyPress NextKeyPress() {
  std::uint32_t savedMode = 0;
  Platform::GetInputMode(InputHandle(), &savedMode);
  // Mode 0: no line input, no echo, no processed input, so Ctrl+C arrives as character 3.
  Platform::SetInputMode(InputHandle(), 0);

  std::optional<KeyPress> press;
  bool readable = true;
  while (!press) {
    KeyboardState& keyboard = State.Keyboard;
    QueuedInput entry;
    if (!keyboard.ReadAhead.empty()) {
      entry = keyboard.ReadAhead.front();
      keyboard.ReadAhead.pop_front();
    } else if (!ReadRecord(&entry.Record)) {
      readable = false;
      break;
    }
    press = KeyRules::EntryTaken(keyboard, entry);
  }

  Platform::SetInputMode(InputHandle(), savedMode);
  if (!readable)
    Runtime::IOCheck(); // the read's error is pending: this does not return
  return *press;
}

KeyCode NextKey() {
  if (State.Keyboard.PendingKeyCode != 0)
    return KeyRules::PendingCodeTaken(State.Keyboard);
  return KeyRules::PressTaken(State.Keyboard, NextKeyPress());
}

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
    // A key found down at the take-back is passed over until it has been seen up, and counts
    // again from then on.
    const KeySet down = KeyRules::QuietWaitLooked(State.Keyboard, KeyStateNow());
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
