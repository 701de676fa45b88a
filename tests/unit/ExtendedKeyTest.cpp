// Keys that deliver no character: the extended-key table, the choice of column, and the two-call
// protocol of NextKey.
#include "Console.h"
#include "FakePlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ControlKey = Platform::ControlKey;
namespace VK = Platform::VirtualKey;

constexpr std::uint32_t Shift = ControlKey::Shift;
constexpr std::uint32_t Ctrl = ControlKey::LeftCtrl;
constexpr std::uint32_t RightCtrl = ControlKey::RightCtrl;
constexpr std::uint32_t Alt = ControlKey::LeftAlt;
constexpr std::uint32_t RightAlt = ControlKey::RightAlt;
constexpr std::uint32_t Locks =
    ControlKey::NumLock | ControlKey::CapsLock | ControlKey::ScrollLock | ControlKey::EnhancedKey;

struct ExtendedCase {
  const char* Name;
  std::uint16_t VirtualKey;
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
    {"Alt+Up",                     VK::Up,      Alt,            0x98},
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
    {"virtual key 0 (Wine's Home)",0,           0,              std::nullopt},
};
// clang-format on

class ExtendedKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    Fake::Reset();
    Console::ConsoleStartup();
  }
};

TEST_F(ExtendedKeyTest, ExtendedKeyIsZeroThenItsCodeOrIsSkipped) {
  for (const ExtendedCase& c : ExtendedCases) {
    SCOPED_TRACE(c.Name);
    Fake::Reset();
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

TEST_F(ExtendedKeyTest, SweepOfEveryVirtualKeyAndModifierState) {
  const std::uint32_t States[] = {0,          Shift,    Ctrl,          RightCtrl,
                                  Alt,        RightAlt, Shift | Ctrl,  Shift | Alt,
                                  Ctrl | Alt, Locks,    Locks | Shift, 0xFFFFFF00};
  const std::uint16_t ModifierKeys[] = {VK::Shift,    VK::Control,  VK::Menu,   VK::Capital,
                                        VK::NumLock,  VK::Scroll,   VK::LShift, VK::RShift,
                                        VK::LControl, VK::RControl, VK::LMenu,  VK::RMenu};
  int keys = 0;
  for (unsigned virtualKey = 0; virtualKey < 256; ++virtualKey) {
    for (std::uint32_t state : States) {
      const auto vk = static_cast<std::uint16_t>(virtualKey);
      const Console::KeyTranslation key = Console::TranslateKeyEvent(Fake::KeyDown(0, vk, state));
      const Console::ExtendedKeyRow* row = Console::FindExtendedKey(vk);
      if (row == nullptr || std::find(std::begin(ModifierKeys), std::end(ModifierKeys), vk) !=
                                std::end(ModifierKeys)) {
        EXPECT_FALSE(key.IsKey) << "unmapped or modifier key " << virtualKey;
        continue;
      }
      const bool modified = (state & (Shift | Ctrl | RightCtrl | Alt | RightAlt)) != 0;
      if (vk >= 0x41 && vk <= 0x5A && !modified) {
        EXPECT_FALSE(key.IsKey) << "plain letter without a character " << virtualKey;
        continue;
      }
      if (!key.IsKey)
        continue;
      ++keys;
      EXPECT_EQ(key.Code, 0) << virtualKey << " state " << state;
      EXPECT_NE(key.ExtendedCode, 0) << virtualKey << " state " << state;
      EXPECT_LE(key.ExtendedCode, 0xFF) << virtualKey << " state " << state;
      EXPECT_FALSE(Console::TranslateKeyEvent(Fake::KeyUp(0, vk)).IsKey) << "key-up " << virtualKey;
    }
  }
  EXPECT_GT(keys, 89 * 2) << "the sweep found too few extended keys to be meaningful";
}

// The extended codes are the PC keyboard's scan codes (and their modifier series), so the layout
// of the keyboard itself says what each should be, independently of the table.
TEST(ExtendedKeyScanCodeTest, CodesFollowTheKeyboardLayout) {
  struct Series {
    const char* Name;
    std::uint32_t State;
    std::uint8_t FirstCode; // F1's
  };
  // F1 to F10 are scan codes 0x3B to 0x44; with Shift, Ctrl and Alt they move to the series that
  // start at 0x54, 0x5E and 0x68.
  const Series FunctionSeries[] = {
      {"F", 0, 0x3B}, {"Shift+F", Shift, 0x54}, {"Ctrl+F", Ctrl, 0x5E}, {"Alt+F", Alt, 0x68}};
  for (const Series& series : FunctionSeries)
    for (int n = 0; n < 10; ++n) {
      SCOPED_TRACE(std::string(series.Name) + std::to_string(n + 1));
      const auto key = Console::TranslateKeyEvent(
          Fake::KeyDown(0, static_cast<std::uint16_t>(VK::F1 + n), series.State));
      EXPECT_TRUE(key.IsKey);
      EXPECT_EQ(key.ExtendedCode, series.FirstCode + n);
    }
  // Alt+letter is the letter key's scan code: the three rows of letters start at 0x10, 0x1E and
  // 0x2C.
  const std::pair<const char*, std::uint8_t> LetterRows[] = {
      {"QWERTYUIOP", 0x10}, {"ASDFGHJKL", 0x1E}, {"ZXCVBNM", 0x2C}};
  for (const auto& [row, firstScanCode] : LetterRows)
    for (std::size_t i = 0; row[i] != '\0'; ++i) {
      SCOPED_TRACE(std::string("Alt+") + row[i]);
      const auto key =
          Console::TranslateKeyEvent(Fake::KeyDown(0, static_cast<std::uint16_t>(row[i]), Alt));
      EXPECT_TRUE(key.IsKey);
      EXPECT_EQ(key.ExtendedCode, firstScanCode + i);
    }
  // Alt+1 to Alt+9 and Alt+0 are the series 0x78 to 0x81, in the order of the digit row.
  const char DigitRow[] = "1234567890";
  for (std::size_t i = 0; DigitRow[i] != '\0'; ++i) {
    SCOPED_TRACE(std::string("Alt+") + DigitRow[i]);
    const auto key =
        Console::TranslateKeyEvent(Fake::KeyDown(0, static_cast<std::uint16_t>(DigitRow[i]), Alt));
    EXPECT_TRUE(key.IsKey);
    EXPECT_EQ(key.ExtendedCode, 0x78 + i);
  }
}

TEST_F(ExtendedKeyTest, TableIsSearchedByVirtualKey) {
  ASSERT_EQ(Console::ExtendedKeyTable.size(), 89u);
  EXPECT_EQ(Console::FindExtendedKey(VK::Back), &Console::ExtendedKeyTable.front());
  EXPECT_EQ(Console::FindExtendedKey(VK::Oem3), &Console::ExtendedKeyTable.back());
  EXPECT_EQ(Console::FindExtendedKey(0xFF), nullptr);
}

TEST_F(ExtendedKeyTest, SelectKeyCodeGivesALetterItsOwnCharacterByte) {
  const Console::ExtendedKeyRow& a = *Console::FindExtendedKey('A');
  EXPECT_EQ(Console::SelectKeyCode(a, 0, 'A', 'a'), 'a');
  EXPECT_EQ(Console::SelectKeyCode(a, Locks, 'A', 0), 0);
  EXPECT_EQ(Console::SelectKeyCode(a, Shift, 'A', 'a'), 'A');
  const Console::ExtendedKeyRow& one = *Console::FindExtendedKey('1');
  EXPECT_EQ(Console::SelectKeyCode(one, Ctrl, '1', 0), -1); // 0xFFFF compares as -1
}

} // namespace
