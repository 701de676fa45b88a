// The classic PC keyboard's extended codes, derived from its layout rather than copied from the
// program's table: each key's scan code and its two characters (US layout), and the rules by
// which the PC BIOS turns a key with Shift, Ctrl or Alt into a code. Cells that follow no rule
// are named exceptions, each with its reason. The tests compare the program's table with this.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <map>
#include <string>

namespace PcKeyboard {

// A cell as the program's table holds it: a character (0 to 0xFF), an extended code (0x100 and
// the code), or no key (0xFFFF).
constexpr std::uint16_t NoKey = 0xFFFF;
constexpr std::uint16_t Extended(unsigned code) {
  return static_cast<std::uint16_t>(0x100 | code);
}

struct Row {
  std::string Name;
  std::uint16_t Plain;
  std::uint16_t Shifted;
  std::uint16_t WithCtrl;
  std::uint16_t WithAlt;
};

// One row of the main keyboard: the unshifted and shifted characters, in key order, and the scan
// code of the first key. Keys whose scan codes run on from it sit side by side.
struct KeyRow {
  const char* Plain;
  const char* Shifted;
  std::uint8_t FirstScanCode;
};
inline const KeyRow CharacterRows[] = {
    {"1234567890-=", "!@#$%^&*()_+", 0x02},  {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
    {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E}, {"\\", "|", 0x2B},
    {"zxcvbnm,./", "ZXCVBNM<>?", 0x2C},
};

// Windows' virtual key for the key that types c unshifted (US layout).
inline std::uint16_t VirtualKeyOf(char c) {
  namespace VK = Platform::VirtualKey;
  switch (c) {
  case '-':
    return VK::OemMinus;
  case '=':
    return VK::OemPlus;
  case '[':
    return VK::Oem4;
  case ']':
    return VK::Oem6;
  case ';':
    return VK::Oem1;
  case '\'':
    return VK::Oem7;
  case '`':
    return VK::Oem3;
  case '\\':
    return VK::Oem5;
  case ',':
    return VK::OemComma;
  case '.':
    return VK::OemPeriod;
  case '/':
    return VK::Oem2;
  default:
    return static_cast<std::uint16_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
}

// The NUL character (Ctrl+2, Ctrl+Space) comes as scan code 3 with character 0: an extended code.
constexpr std::uint16_t CtrlNul = Extended(0x03);

// Ctrl with a character key: the control character of whichever of its two characters lies in
// 0x40 to 0x5F (A to Z, @, [, \, ], ^, _); no key when neither does.
inline std::uint16_t ControlCharacter(char plain, char shifted) {
  for (char c : {shifted, plain})
    if (c >= 0x40 && c <= 0x5F)
      return (c & 0x1F) == 0 ? CtrlNul : static_cast<std::uint16_t>(c & 0x1F);
  return NoKey;
}

inline std::map<std::uint16_t, Row> ExpectedTable() {
  namespace VK = Platform::VirtualKey;
  std::map<std::uint16_t, Row> rows;
  auto add = [&rows](std::uint16_t virtualKey, Row row) { rows[virtualKey] = std::move(row); };

  // Character keys. Alt gives the scan code, except on the top row, whose Alt codes the BIOS put
  // after the function keys: Alt+1 to Alt+= are 0x78 to 0x83.
  for (const KeyRow& keyRow : CharacterRows)
    for (std::size_t i = 0; keyRow.Plain[i] != '\0'; ++i) {
      const char plain = keyRow.Plain[i], shifted = keyRow.Shifted[i];
      const bool topRow = keyRow.FirstScanCode == 0x02;
      const unsigned scanCode = keyRow.FirstScanCode + static_cast<unsigned>(i);
      add(VirtualKeyOf(plain),
          {std::string("key ") + plain, static_cast<std::uint8_t>(plain),
           static_cast<std::uint8_t>(shifted), ControlCharacter(plain, shifted),
           Extended(topRow ? 0x78 + static_cast<unsigned>(i) : scanCode)});
    }

  // The control keys carry their ASCII character. Shift+Tab is the back-tab, Tab's scan code;
  // Alt+Backspace and Alt+Esc are their scan codes.
  add(VK::Back, {"Backspace", 0x08, 0x08, 0x7F /* DEL */, Extended(0x0E)});
  add(VK::Escape, {"Esc", 0x1B, 0x1B, 0x1B /* Ctrl leaves Esc as it is */, Extended(0x01)});
  // Alt+Space is the space itself.
  add(VK::Space, {"Space", 0x20, 0x20, CtrlNul, 0x20});
  add(VK::Return, {"Enter", 0x0D, 0x0D, 0x0A /* LF */, 0}); // Alt below
  add(VK::Tab, {"Tab", 0x09, Extended(0x0F), 0, 0});        // Ctrl and Alt below

  // F1 to F10 are scan codes 0x3B to 0x44; Shift, Ctrl and Alt move them to the series that
  // start at 0x54, 0x5E and 0x68. F11 and F12 came later, as 0x85 to 0x8C: plain, Shift, Ctrl and
  // Alt, two codes each.
  for (unsigned n = 0; n < 10; ++n)
    add(static_cast<std::uint16_t>(VK::F1 + n),
        {"F" + std::to_string(n + 1), Extended(0x3B + n), Extended(0x54 + n), Extended(0x5E + n),
         Extended(0x68 + n)});
  for (unsigned n = 0; n < 2; ++n)
    add(static_cast<std::uint16_t>(VK::F11 + n),
        {"F" + std::to_string(n + 11), Extended(0x85 + n), Extended(0x87 + n), Extended(0x89 + n),
         Extended(0x8B + n)});

  // The cursor block: the keypad's scan codes, the same with Shift; with Alt (the enhanced
  // keyboard's grey keys) the scan code plus 0x50.
  struct CursorKey {
    std::uint16_t VirtualKey;
    const char* Name;
    unsigned ScanCode;
  };
  const CursorKey CursorKeys[] = {
      {VK::Home, "Home", 0x47},  {VK::Up, "Up", 0x48},       {VK::Prior, "PgUp", 0x49},
      {VK::Left, "Left", 0x4B},  {VK::Right, "Right", 0x4D}, {VK::End, "End", 0x4F},
      {VK::Down, "Down", 0x50},  {VK::Next, "PgDn", 0x51},   {VK::Insert, "Ins", 0x52},
      {VK::Delete, "Del", 0x53},
  };
  for (const CursorKey& key : CursorKeys)
    add(key.VirtualKey, {key.Name, Extended(key.ScanCode), Extended(key.ScanCode), 0,
                         Extended(key.ScanCode + 0x50)});

  // The keypad's operators carry their character, also with Shift; Alt gives the scan code, but
  // for keypad /, which came with the enhanced keyboard (below).
  add(VK::Multiply, {"keypad *", '*', '*', 0, Extended(0x37)}); // Ctrl below
  add(VK::Subtract, {"keypad -", '-', '-', 0, Extended(0x4A)});
  add(VK::Add, {"keypad +", '+', '+', 0, Extended(0x4E)});
  add(VK::Divide, {"keypad /", '/', '/', 0, Extended(0xA4)});

  // Ctrl with the cursor and keypad keys has no rule of its own, only the order in which the
  // codes were handed out: the original PC's run from 0x73, Ctrl+PgUp after the Alt+top-row
  // series at 0x84, and the enhanced keyboard's run from 0x8D. The keypad's 5 is the run's third.
  const std::uint16_t OriginalCtrl[] = {VK::Left, VK::Right, VK::End, VK::Next, VK::Home};
  for (unsigned i = 0; i < 5; ++i)
    rows[OriginalCtrl[i]].WithCtrl = Extended(0x73 + i);
  rows[VK::Prior].WithCtrl = Extended(0x84);
  constexpr std::uint16_t KeypadCentre = 0; // no virtual key: the keypad's 5 without Num Lock
  const std::uint16_t EnhancedCtrl[] = {VK::Up,     VK::Subtract, KeypadCentre, VK::Add,
                                        VK::Down,   VK::Insert,   VK::Delete,   VK::Tab,
                                        VK::Divide, VK::Multiply};
  std::uint16_t centreCtrl = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (EnhancedCtrl[i] == KeypadCentre)
      centreCtrl = Extended(0x8D + i);
    else
      rows[EnhancedCtrl[i]].WithCtrl = Extended(0x8D + i);
  }
  // Alt: the enhanced keyboard's keypad /, Tab and keypad Enter, 0xA4 to 0xA6. Windows cannot tell
  // keypad Enter from Enter here, and both get keypad Enter's code.
  rows[VK::Tab].WithAlt = Extended(0xA5);
  rows[VK::Return].WithAlt = Extended(0xA6);

  // Keypad . is Delete without Num Lock; with Ctrl and Alt it gives Delete's codes one modifier
  // behind: Delete's plain code, and Ctrl+Delete's.
  add(VK::Decimal, {"keypad .", '.', '.', Extended(0x53), Extended(0x93)});

  // The keypad's digits with Num Lock: the digit; with Shift (which lifts Num Lock) and Ctrl, the
  // cursor key at the same place; with Alt nothing, since Alt and keypad digits type a character
  // by its code.
  const std::uint16_t AtKeypadPosition[] = {VK::Insert, VK::End,   VK::Down, VK::Next, VK::Left,
                                            0,          VK::Right, VK::Home, VK::Up,   VK::Prior};
  for (unsigned digit = 0; digit < 10; ++digit) {
    const std::uint16_t under = AtKeypadPosition[digit];
    const std::uint16_t shifted = under != 0 ? rows[under].Plain : Extended(0x4C);
    const std::uint16_t ctrl = under != 0 ? rows[under].WithCtrl : centreCtrl;
    add(static_cast<std::uint16_t>(VK::Numpad0 + digit),
        {"keypad " + std::to_string(digit), static_cast<std::uint16_t>('0' + digit), shifted, ctrl,
         NoKey});
  }
  return rows;
}

} // namespace PcKeyboard
