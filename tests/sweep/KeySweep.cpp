// Host helper for the Wine key sweep: writes a ConsoleInputDriver script of many key records
// (every virtual key under many modifier states, with and without a character) and, for each run
// of the program, the echoes it must show. What each record does comes from the program's own
// TranslateKeyEvent; each run is also played through the whole program against the fake system,
// so the expectations are the portable code's. Under Wine the same records then go through the
// real console and the Win32 layer's copy of each record.
//
//   key-sweep SCRIPT EXPECTED
//
// EXPECTED has one line a run: the six echoes, one visible character each ('?' for the NUL of an
// extended key).
#include "Console.h"
#include "FakePlatform.h"
#include "Harness.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace ControlKey = Platform::ControlKey;

constexpr std::uint32_t ModifierStates[] = {
    0,
    ControlKey::Shift,
    ControlKey::LeftCtrl,
    ControlKey::RightCtrl,
    ControlKey::LeftAlt,
    ControlKey::RightAlt,
    ControlKey::LeftCtrl | ControlKey::LeftAlt,
    ControlKey::Shift | ControlKey::LeftCtrl,
    ControlKey::NumLock | ControlKey::CapsLock | ControlKey::ScrollLock | ControlKey::EnhancedKey,
    ControlKey::Shift | ControlKey::CapsLock | ControlKey::EnhancedKey,
    ControlKey::LeftAlt | ControlKey::Shift | ControlKey::NumLock,
};

// Presses per run: six answers and the last wait.
constexpr int PressesPerRun = 7;

struct Run {
  std::vector<Platform::InputRecord> Records;
  std::string Echoes;
  int Presses = 0;
};

Platform::InputRecord Key(bool down, std::uint16_t virtualKey, char16_t character,
                          std::uint32_t state, std::uint16_t repeat) {
  Platform::InputRecord record = Fake::KeyDown(character, virtualKey, state);
  record.KeyDown = down;
  record.RepeatCount = repeat;
  record.VirtualScanCode = static_cast<std::uint16_t>(virtualKey * 3 & 0x7F);
  return record;
}

// A printable character for the records that carry one: never Y or y (which would recycle a
// cache), nor '?' (which stands for NUL in the echoes), nor a space.
char16_t PrintableFor(unsigned index) {
  static const std::string Characters = [] {
    std::string all;
    for (char c = '!'; c <= '~'; ++c)
      if (c != 'Y' && c != 'y' && c != '?')
        all += c;
    return all;
  }();
  return static_cast<char16_t>(Characters[index % Characters.size()]);
}

void Add(std::vector<Run>& runs, const Platform::InputRecord& down) {
  Platform::InputRecord up = down;
  up.KeyDown = false;
  up.RepeatCount = 1;
  const KeyRules::KeyTranslation key = KeyRules::TranslateKeyEvent(down);
  Run& run = runs.back();
  run.Records.push_back(down);
  if (key.IsKey && ++run.Presses == PressesPerRun) {
    runs.emplace_back(); // the program ends on this key-down; its key-up is never read
    return;
  }
  run.Records.push_back(up);
  if (key.IsKey)
    run.Echoes += key.Code == 0 ? '?' : static_cast<char>(key.Code);
}

// Plays a run through the whole program against the fake system; true when it shows the
// expected echoes and reads every record.
bool ProgramAgrees(const Run& run) {
  Harness::Reset();
  Fake::Sys.Keys.assign(run.Records.begin(), run.Records.end());
  if (Harness::RunProgram() != 0 || !Fake::Sys.Keys.empty())
    return false;
  const std::string promptEnd = " cache? (Y/N)\n";
  std::string echoes;
  const std::vector<std::string>& writes = Fake::Sys.Output.Writes;
  for (std::size_t i = 1; i < writes.size(); ++i) {
    const std::string& before = writes[i - 1];
    if (before.size() >= promptEnd.size() &&
        before.compare(before.size() - promptEnd.size(), promptEnd.size(), promptEnd) == 0)
      echoes += writes[i][0] == '\0' ? '?' : writes[i][0];
  }
  return echoes == run.Echoes;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: key-sweep SCRIPT EXPECTED\n", stderr);
    return 2;
  }
  std::vector<Run> runs(1);
  unsigned index = 0;
  for (unsigned virtualKey = 0; virtualKey < 256; ++virtualKey) {
    const auto vk = static_cast<std::uint16_t>(virtualKey);
    for (std::uint32_t state : ModifierStates)
      Add(runs, Key(true, vk, 0, state, ++index % 5 == 0 ? 3 : 1));
    const std::uint32_t state = ModifierStates[virtualKey % std::size(ModifierStates)];
    Add(runs, Key(true, vk, PrintableFor(virtualKey), state, 1));
  }
  // Fill the last run with plain n presses.
  while (!runs.back().Records.empty())
    Add(runs, Key(true, 0x4E, u'n', 0, 1));
  runs.pop_back();

  FILE* script = std::fopen(argv[1], "w");
  FILE* expected = std::fopen(argv[2], "w");
  if (script == nullptr || expected == nullptr) {
    std::perror("key-sweep");
    return 2;
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!ProgramAgrees(runs[i])) {
      std::fprintf(stderr, "key-sweep: run %u does not go as the key translation says\n",
                   static_cast<unsigned>(i + 1));
      return 1;
    }
    if (i != 0)
      std::fputs("run\n", script);
    for (const Platform::InputRecord& r : runs[i].Records)
      std::fprintf(script, "key %d 0x%02X 0x%04X 0x%X %u 0x%02X\n", r.KeyDown ? 1 : 0,
                   r.VirtualKeyCode, static_cast<unsigned>(r.UnicodeChar), r.ControlKeyState,
                   r.RepeatCount, r.VirtualScanCode);
    std::fprintf(expected, "%s\n", runs[i].Echoes.c_str());
  }
  std::fclose(script);
  std::fclose(expected);
  std::printf("%u runs\n", static_cast<unsigned>(runs.size()));
  return 0;
}
