// Keys that deliver no character: the extended-key table, the choice of column, and the two-call
// protocol of NextKey.
#include "Console.h"
#include "FakePlatform.h"
#include "Harness.h"
#include "PcKeyboardLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ControlKey = Platform::ControlKey;
namespace VK = Platform::VirtualKey;

// These aliases keep the rows below narrow. Left and right keys have a bit each, so a rule for
// Ctrl or Alt has to look at both: the rows give Right Ctrl+F1 the same 0x5E as Ctrl+F1.
constexpr std::uint32_t Shift = ControlKey::Shift;
constexpr std::uint32_t Ctrl = ControlKey::LeftCtrl;
constexpr std::uint32_t RightCtrl = ControlKey::RightCtrl;
constexpr std::uint32_t Alt = ControlKey::LeftAlt;
constexpr std::uint32_t RightAlt = ControlKey::RightAlt;
// This flag tells the grey navigation keys from the keypad's keys with Num Lock off, which arrive
// with the same virtual keys. It matters only together with Alt.
constexpr std::uint32_t Enhanced = ControlKey::EnhancedKey;
// EnhancedKey is included with the lock bits, so Locks | Alt in the sweep takes the Alt column
// even for Up: the keypad exception applies only while that flag is clear.
constexpr std::uint32_t Locks =
    ControlKey::NumLock | ControlKey::CapsLock | ControlKey::ScrollLock | ControlKey::EnhancedKey;

// One key-down without a character, and what NextKey makes of it. A row without a Code expects the
// event to be passed over, not a call that returns 0.
struct ExtendedCase {
  const char* Name;
  std::uint16_t VirtualKey;
  // Control-key bits of the event. Bits that are no modifier must not change the column: F1 with
  // Locks still gives 0x3B, and Shift | 0x8000 still gives the Shift code 0x54.
  std::uint32_t State;
  std::optional<std::uint8_t> Code; // the second call's code; none: the event is skipped
};

// clang-format off
const ExtendedCase ExtendedCases[] = {
    // Name                       VirtualKey   State           Code
    {"F1",                         VK::F1,      0,              0x3B},
    {"Shift+F1",                   VK::F1,      Shift,          0x54},
    {"Ctrl+F1",                    VK::F1,      Ctrl,           0x5E},
    {"Right Ctrl+F1",              VK::F1,      RightCtrl,      0x5E},
    {"Alt+F1",                     VK::F1,      Alt,            0x68},
    {"Right Alt+F1",               VK::F1,      RightAlt,       0x68},
    {"Ctrl+Alt+F1: Alt wins",      VK::F1,      Ctrl | Alt,     0x68},
    {"Ctrl+Shift+F1: Ctrl wins",   VK::F1,      Ctrl | Shift,   0x5E},
    {"F1 with locks lit",          VK::F1,      Locks,          0x3B},
    {"Shift+F1, high bits set",    VK::F1,      Shift | 0x8000, 0x54},
    {"Up",                         VK::Up,      0,              0x48},
    {"Ctrl+Up",                    VK::Up,      Ctrl,           0x8D},
    {"Alt+grey Up",                VK::Up,      Alt | Enhanced, 0x98},
    {"Alt+keypad 8, Num Lock off", VK::Up,      Alt,            std::nullopt},
    {"Alt+keypad 5, Num Lock off", 0x0C,        Alt,            std::nullopt},
    {"Alt+grey Delete",            VK::Delete,  Alt | Enhanced, 0xA3},
    {"Shift+F12",                  VK::F12,     Shift,          0x88},
    {"F11",                        VK::F11,     0,              0x85},
    {"Shift+F6",                   VK::F6,      Shift,          0x59},
    {"Alt+1",                      '1',         Alt,            0x78},
    {"Ctrl+1",                     '1',         Ctrl,           std::nullopt},
    {"Alt+2",                      '2',         Alt,            0x79},
    {"Ctrl+2",                     '2',         Ctrl,           0x03},
    {"Alt+A",                      'A',         Alt,            0x1E},
    {"Ctrl+A",                     'A',         Ctrl,           std::nullopt},
    {"A without character",        'A',         0,              std::nullopt},
    {"Alt+Enter",                  VK::Return,  Alt,            0xA6},
    {"Ctrl+Enter",                 VK::Return,  Ctrl,           std::nullopt},
    {"Shift+Tab",                  VK::Tab,     Shift,          0x0F},
    {"Shift+keypad 5",             VK::Numpad5, Shift,          0x4C},
    {"Alt+keypad 5",               VK::Numpad5, Alt,            std::nullopt},
    {"Alt+Esc",                    VK::Escape,  Alt,            0x01},
    {"Esc without character",      VK::Escape,  0,              std::nullopt},
    {"Ctrl+Space",                 VK::Space,   Ctrl,           0x03},
    {"Delete",                     VK::Delete,  0,              0x53},
    {"Shift alone",                VK::Shift,   Shift,          std::nullopt},
    {"Ctrl alone",                 VK::Control, Ctrl,           std::nullopt},
    {"Alt alone",                  VK::Menu,    Alt,            std::nullopt},
    {"Windows key alone",          VK::LWin,    0,              std::nullopt},
    {"Caps Lock alone",            VK::Capital, 0,              std::nullopt},
    {"Num Lock alone",             VK::NumLock, 0,              std::nullopt},
    {"Scroll Lock alone",          VK::Scroll,  0,              std::nullopt},
    {"left Shift alone",           VK::LShift,  Shift,          std::nullopt},
    {"right Shift alone",          VK::RShift,  Shift,          std::nullopt},
    {"left Ctrl alone",            VK::LControl, Ctrl,          std::nullopt},
    {"right Ctrl alone",           VK::RControl, RightCtrl,     std::nullopt},
    {"left Alt alone",             VK::LMenu,   Alt,            std::nullopt},
    {"Alt Gr alone",               VK::RMenu,   RightAlt | Ctrl, std::nullopt},
    {"Shift+keypad 8: Up's code",  VK::Numpad8, Shift,          0x48},
    {"virtual key 0 (Wine's Home)",0,           0,              std::nullopt},
};
// clang-format on

class ExtendedKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    Harness::Reset();
    Console::ConsoleStartup();
  }
};

TEST_F(ExtendedKeyTest, ExtendedKeyIsZeroThenItsCodeOrIsSkipped) {
  for (const ExtendedCase& c : ExtendedCases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    Fake::Sys.Keys = {Fake::KeyDown(0, c.VirtualKey, c.State), Fake::KeyDown(u'!')};
    if (!c.Code) {
      EXPECT_EQ(Console::NextKey(), u'!');
      continue;
    }
    EXPECT_EQ(Console::NextKey(), 0);
    EXPECT_EQ(Console::NextKey(), *c.Code);
    EXPECT_EQ(Fake::Sys.ReadCalls, 1) << "the held code came from the console";
    EXPECT_EQ(Console::NextKey(), u'!');
  }
}

// The value a modifier state picks from a row, by the rules of the PC keyboard: Alt before Ctrl
// before Shift, from the low 8 bits only; a letter key alone has no value of its own here (its
// character is in the event).
std::uint16_t Pick(const PcKeyboard::Row& row, std::uint16_t virtualKey, std::uint32_t state) {
  // With Alt, the keypad's keys type a character by its code: Num Lock off, they arrive as the
  // navigation keys without the enhanced-key flag of the grey ones.
  constexpr std::uint16_t KeypadWithNumLockOff[] = {VK::Insert, VK::End,   VK::Down,  VK::Next,
                                                    VK::Left,   0x0C,      VK::Right, VK::Home,
                                                    VK::Up,     VK::Prior, VK::Delete};
  // This test has to come before the Alt column. Up with Alt alone is keypad 8 and gives NoKey,
  // while Up with Alt | Enhanced is the grey key and goes on to WithAlt, whose low byte is 0x98.
  if ((state & (Alt | RightAlt)) && !(state & Enhanced) &&
      std::find(std::begin(KeypadWithNumLockOff), std::end(KeypadWithNumLockOff), virtualKey) !=
          std::end(KeypadWithNumLockOff))
    return PcKeyboard::NoKey;
  // The order of these returns is the precedence. Ctrl | Alt with F1 stops here with 0x68 and
  // never reaches the Ctrl column's 0x5E.
  if (state & (Alt | RightAlt))
    return row.WithAlt;
  // Reached only without Alt, so Ctrl | Shift with F1 gives 0x5E and not the Shift column's 0x54.
  if (state & (Ctrl | RightCtrl))
    return row.WithCtrl;
  if (state & Shift)
    return row.Shifted;
  // The 0 for a letter is below 0x100, so the sweep expects no key: a letter event without its
  // character is skipped.
  return virtualKey >= 'A' && virtualKey <= 'Z' ? 0 : row.Plain;
}

// Runs 256 virtual keys through 14 states, 3584 events in all, and compares TranslateKeyEvent with
// Pick over the expected layout. Keys without a row are included, so a key translated by mistake
// fails too.
TEST_F(ExtendedKeyTest, SweepOfEveryVirtualKeyAndModifierState) {
  // 0xFFFFFF00 sets every bit above the low byte and no Shift, Ctrl or Alt, so it must pick the
  // plain column.
  const std::uint32_t States[] = {
      0,           Shift,      Ctrl,  RightCtrl,     Alt,        RightAlt,       Shift | Ctrl,
      Shift | Alt, Ctrl | Alt, Locks, Locks | Shift, 0xFFFFFF00, Alt | Enhanced, Locks | Alt};
  const std::map<std::uint16_t, PcKeyboard::Row> expected = PcKeyboard::ExpectedTable();
  for (unsigned virtualKey = 0; virtualKey < 256; ++virtualKey) {
    for (std::uint32_t state : States) {
      const auto vk = static_cast<std::uint16_t>(virtualKey);
      const KeyRules::KeyTranslation key = KeyRules::TranslateKeyEvent(Fake::KeyDown(0, vk, state));
      const auto row = expected.find(vk);
      // A virtual key without a row counts as 0, which the next line treats as not extended, just
      // like a letter on its own.
      const std::uint16_t value = row == expected.end() ? 0 : Pick(row->second, vk, state);
      // Extended values lie above 0xFF and carry their code in the low byte. NoKey is excluded by
      // name, so that its low byte is not taken for a code.
      const bool extended = value > 0xFF && value != PcKeyboard::NoKey;
      SCOPED_TRACE("virtual key " + std::to_string(virtualKey) + ", state " +
                   std::to_string(state));
      EXPECT_EQ(key.IsKey, extended);
      // A wrong IsKey has been reported by the line above. The codes are compared only when both
      // sides agree that there is a key, as they mean nothing otherwise.
      if (extended && key.IsKey) {
        EXPECT_EQ(key.Code, 0);
        EXPECT_EQ(key.ExtendedCode, value & 0xFF);
      }
    }
  }
}

// Every cell of the table against the keyboard's layout (PcKeyboardLayout.h), which knows nothing
// of the table: the same keys, and in each column the same value.
TEST(ExtendedKeyScanCodeTest, CodesFollowTheKeyboardLayout) {
  const std::map<std::uint16_t, PcKeyboard::Row> expected = PcKeyboard::ExpectedTable();
  // Equal sizes, no table key outside the layout and, below, a row found for each layout key
  // together make the key sets equal. A duplicated row cannot hide: with equal sizes, some other
  // key would then be missing.
  EXPECT_EQ(std::size(KeyRules::ExtendedKeyTable), expected.size());
  for (const KeyRules::ExtendedKeyRow& row : KeyRules::ExtendedKeyTable)
    EXPECT_EQ(expected.count(row.VirtualKey), 1u) << "virtual key " << row.VirtualKey;
  for (const auto& [virtualKey, want] : expected) {
    SCOPED_TRACE(want.Name);
    const KeyRules::ExtendedKeyRow* row = KeyRules::FindExtendedKey(virtualKey);
    // An assertion that ends the test, because the checks below dereference row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Plain, want.Plain) << "plain";
    EXPECT_EQ(row->Shifted, want.Shifted) << "with Shift";
    EXPECT_EQ(row->WithCtrl, want.WithCtrl) << "with Ctrl";
    EXPECT_EQ(row->WithAlt, want.WithAlt) << "with Alt";
  }
}

// Compares addresses, so a hit must be the row inside the table and not merely an equal one.
// Adding or moving rows shifts the indexes 0 and 88, and this test has to follow.
TEST_F(ExtendedKeyTest, TableIsSearchedByVirtualKey) {
  EXPECT_EQ(KeyRules::FindExtendedKey(VK::Back), &KeyRules::ExtendedKeyTable[0]);
  EXPECT_EQ(KeyRules::FindExtendedKey(VK::Oem3), &KeyRules::ExtendedKeyTable[88]);
  // A virtual key without a row gives a null pointer, so callers have to check before they use the
  // result.
  EXPECT_EQ(KeyRules::FindExtendedKey(0xFF), nullptr);
}

TEST_F(ExtendedKeyTest, SelectKeyCodeGivesALetterItsOwnCharacterByte) {
  const KeyRules::ExtendedKeyRow& a = *KeyRules::FindExtendedKey('A');
  // Without a modifier a letter gives back the last argument, here "a".
  EXPECT_EQ(KeyRules::SelectKeyCode(a, 0, 'A', 'a'), 'a');
  // Lock bits do not count as modifiers, so this is still the plain case, and a missing character
  // stays 0.
  EXPECT_EQ(KeyRules::SelectKeyCode(a, Locks, 'A', 0), 0);
  // With Shift the result is "A" although the last argument is still "a", so it does not come from
  // that argument.
  EXPECT_EQ(KeyRules::SelectKeyCode(a, Shift, 'A', 'a'), 'A');
  const KeyRules::ExtendedKeyRow& one = *KeyRules::FindExtendedKey('1');
  // Ctrl+1 has no code. NextKey skips the same combination in the table of cases above.
  EXPECT_EQ(KeyRules::SelectKeyCode(one, Ctrl, '1', 0), -1); // 0xFFFF compares as -1
}

} // namespace
