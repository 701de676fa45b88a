// Arbitrary console input records through the key reader, the yes/no question and the whole
// dialogue.
#include "Console.h"
#include "FakePlatform.h"
#include "FuzzInput.h"
#include "Harness.h"
#include "KelvaneTempClear.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using FuzzInput::Check;

void Start(const std::vector<Platform::InputRecord>& records) {
  Harness::Reset();
  Console::ConsoleStartup();
  Fake::Sys.Keys.assign(records.begin(), records.end());
}

// The record that the last console read delivered.
const Platform::InputRecord& LastRead(const std::vector<Platform::InputRecord>& records) {
  Check(Fake::Sys.ReadCalls >= 1 &&
        static_cast<std::size_t>(Fake::Sys.ReadCalls) <= records.size());
  return records[Fake::Sys.ReadCalls - 1];
}

void KeyReader(const std::vector<Platform::InputRecord>& records) {
  Start(records);
  Fake::RunUntilEnd([&] {
    for (;;) {
      const int readsBefore = Fake::Sys.ReadCalls;
      const bool held = Console::State.Keyboard.PendingKeyCode != 0;
      const Console::KeyCode key = Console::NextKey();
      if (held) {
        Check(Fake::Sys.ReadCalls == readsBefore); // a held code never touches the console
        Check(key != 0);
        continue;
      }
      const Platform::InputRecord& record = LastRead(records);
      Check(record.EventType == Platform::EventType::Key && record.KeyDown);
      if (KeyRules::IsHighSurrogate(key) && Console::State.Keyboard.PendingKeyCode != 0) {
        // A pair: the low half was the last record read, and is held.
        Check(KeyRules::IsLowSurrogate(Console::State.Keyboard.PendingKeyCode));
        Check(record.UnicodeChar == Console::State.Keyboard.PendingKeyCode);
      } else if (KeyRules::IsHighSurrogate(key) && !Console::State.Keyboard.ReadAhead.empty()) {
        // A lone high surrogate: the key press after it was read ahead, and is kept.
        Check(Console::State.Keyboard.ReadAhead.front().Record.UnicodeChar == record.UnicodeChar);
        Check(!KeyRules::IsLowSurrogate(record.UnicodeChar));
      } else {
        Check(key == record.UnicodeChar); // the character, or 0 for a key without one
        Check((key == 0) ==
              (Console::State.Keyboard.PendingKeyCode != 0)); // a held code is never 0
      }
    }
  });
}

void Questions(const std::vector<Platform::InputRecord>& records) {
  Start(records);
  Fake::RunUntilEnd([&] {
    for (;;) {
      const bool yes = KelvaneTempClear::AskYesNo(u"?");
      const std::string& echo = Fake::Sys.Output.Writes.back();
      Check(yes == (echo == "Y\n" || echo == "y\n"));
      Check(Console::State.Keyboard.PendingKeyCode ==
            0); // nothing is left over for the next question
    }
  });
}

// A removal follows a yes, and only a yes, of the question just asked.
void Dialogue(const std::vector<Platform::InputRecord>& records) {
  Start(records);
  Harness::RunProgram();
  const std::vector<std::string>& transcript = Fake::Sys.Transcript;
  for (std::size_t i = 0; i < transcript.size(); ++i) {
    const bool yesEcho = transcript[i] == "out y\\n" || transcript[i] == "out Y\\n";
    const bool recycle = transcript[i].rfind("recycle ", 0) == 0;
    if (recycle)
      Check(i > 0 && (transcript[i - 1] == "out y\\n" || transcript[i - 1] == "out Y\\n"));
    if (yesEcho && i + 1 < transcript.size() && transcript[i + 1].rfind("out Do you", 0) == 0)
      Check(false); // a yes that removed nothing
  }
  Check(Fake::Sys.FileOperations.size() <= 6);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput::Reader in(data, size);
  const std::vector<Platform::InputRecord> records = FuzzInput::Records(in);
  KeyReader(records);
  Questions(records);
  Dialogue(records);
  return 0;
}
