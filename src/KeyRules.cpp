// The key rules: the extended-key table, the translation of one input record, and the key
// reader's step.
#include "KeyRules.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace KeyRules {

// clang-format off
constexpr ExtendedKeyRow ExtendedKeyTable[] = {
    // VK  Plain   Shifted WithCtrl WithAlt    Key (VirtualKey, then the value per modifier state)
    {0x08, 0x0008, 0x0008, 0x007F, 0x010E}, // VK_BACK
    {0x09, 0x0009, 0x010F, 0x0194, 0x01A5}, // VK_TAB
    {0x0D, 0x000D, 0x000D, 0x000A, 0x01A6}, // VK_RETURN
    {0x1B, 0x001B, 0x001B, 0x001B, 0x0101}, // VK_ESCAPE
    {0x20, 0x0020, 0x0020, 0x0103, 0x0020}, // VK_SPACE
    {0x30, 0x0030, 0x0029, 0xFFFF, 0x0181}, // 0 key
    {0x31, 0x0031, 0x0021, 0xFFFF, 0x0178}, // 1 key
    {0x32, 0x0032, 0x0040, 0x0103, 0x0179}, // 2 key
    {0x33, 0x0033, 0x0023, 0xFFFF, 0x017A}, // 3 key
    {0x34, 0x0034, 0x0024, 0xFFFF, 0x017B}, // 4 key
    {0x35, 0x0035, 0x0025, 0xFFFF, 0x017C}, // 5 key
    {0x36, 0x0036, 0x005E, 0x001E, 0x017D}, // 6 key
    {0x37, 0x0037, 0x0026, 0xFFFF, 0x017E}, // 7 key
    {0x38, 0x0038, 0x002A, 0xFFFF, 0x017F}, // 8 key
    {0x39, 0x0039, 0x0028, 0xFFFF, 0x0180}, // 9 key
    {0x41, 0x0061, 0x0041, 0x0001, 0x011E}, // A key
    {0x42, 0x0062, 0x0042, 0x0002, 0x0130}, // B key
    {0x43, 0x0063, 0x0043, 0x0003, 0x012E}, // C key
    {0x44, 0x0064, 0x0044, 0x0004, 0x0120}, // D key
    {0x45, 0x0065, 0x0045, 0x0005, 0x0112}, // E key
    {0x46, 0x0066, 0x0046, 0x0006, 0x0121}, // F key
    {0x47, 0x0067, 0x0047, 0x0007, 0x0122}, // G key
    {0x48, 0x0068, 0x0048, 0x0008, 0x0123}, // H key
    {0x49, 0x0069, 0x0049, 0x0009, 0x0117}, // I key
    {0x4A, 0x006A, 0x004A, 0x000A, 0x0124}, // J key
    {0x4B, 0x006B, 0x004B, 0x000B, 0x0125}, // K key
    {0x4C, 0x006C, 0x004C, 0x000C, 0x0126}, // L key
    {0x4D, 0x006D, 0x004D, 0x000D, 0x0132}, // M key
    {0x4E, 0x006E, 0x004E, 0x000E, 0x0131}, // N key
    {0x4F, 0x006F, 0x004F, 0x000F, 0x0118}, // O key
    {0x50, 0x0070, 0x0050, 0x0010, 0x0119}, // P key
    {0x51, 0x0071, 0x0051, 0x0011, 0x0110}, // Q key
    {0x52, 0x0072, 0x0052, 0x0012, 0x0113}, // R key
    {0x53, 0x0073, 0x0053, 0x0013, 0x011F}, // S key
    {0x54, 0x0074, 0x0054, 0x0014, 0x0114}, // T key
    {0x55, 0x0075, 0x0055, 0x0015, 0x0116}, // U key
    {0x56, 0x0076, 0x0056, 0x0016, 0x012F}, // V key
    {0x57, 0x0077, 0x0057, 0x0017, 0x0111}, // W key
    {0x58, 0x0078, 0x0058, 0x0018, 0x012D}, // X key
    {0x59, 0x0079, 0x0059, 0x0019, 0x0115}, // Y key
    {0x5A, 0x007A, 0x005A, 0x001A, 0x012C}, // Z key
    {0x21, 0x0149, 0x0149, 0x0184, 0x0199}, // VK_PRIOR
    {0x22, 0x0151, 0x0151, 0x0176, 0x01A1}, // VK_NEXT
    {0x23, 0x014F, 0x014F, 0x0175, 0x019F}, // VK_END
    {0x24, 0x0147, 0x0147, 0x0177, 0x0197}, // VK_HOME
    {0x25, 0x014B, 0x014B, 0x0173, 0x019B}, // VK_LEFT
    {0x26, 0x0148, 0x0148, 0x018D, 0x0198}, // VK_UP
    {0x27, 0x014D, 0x014D, 0x0174, 0x019D}, // VK_RIGHT
    {0x28, 0x0150, 0x0150, 0x0191, 0x01A0}, // VK_DOWN
    {0x2D, 0x0152, 0x0152, 0x0192, 0x01A2}, // VK_INSERT
    {0x2E, 0x0153, 0x0153, 0x0193, 0x01A3}, // VK_DELETE
    {0x60, 0x0030, 0x0152, 0x0192, 0xFFFF}, // VK_NUMPAD0
    {0x61, 0x0031, 0x014F, 0x0175, 0xFFFF}, // VK_NUMPAD1
    {0x62, 0x0032, 0x0150, 0x0191, 0xFFFF}, // VK_NUMPAD2
    {0x63, 0x0033, 0x0151, 0x0176, 0xFFFF}, // VK_NUMPAD3
    {0x64, 0x0034, 0x014B, 0x0173, 0xFFFF}, // VK_NUMPAD4
    {0x65, 0x0035, 0x014C, 0x018F, 0xFFFF}, // VK_NUMPAD5
    {0x66, 0x0036, 0x014D, 0x0174, 0xFFFF}, // VK_NUMPAD6
    {0x67, 0x0037, 0x0147, 0x0177, 0xFFFF}, // VK_NUMPAD7
    {0x68, 0x0038, 0x0148, 0x018D, 0xFFFF}, // VK_NUMPAD8
    {0x69, 0x0039, 0x0149, 0x0184, 0xFFFF}, // VK_NUMPAD9
    {0x6A, 0x002A, 0x002A, 0x0196, 0x0137}, // VK_MULTIPLY
    {0x6B, 0x002B, 0x002B, 0x0190, 0x014E}, // VK_ADD
    {0x6D, 0x002D, 0x002D, 0x018E, 0x014A}, // VK_SUBTRACT
    {0x6E, 0x002E, 0x002E, 0x0153, 0x0193}, // VK_DECIMAL
    {0x6F, 0x002F, 0x002F, 0x0195, 0x01A4}, // VK_DIVIDE
    {0x70, 0x013B, 0x0154, 0x015E, 0x0168}, // VK_F1
    {0x71, 0x013C, 0x0155, 0x015F, 0x0169}, // VK_F2
    {0x72, 0x013D, 0x0156, 0x0160, 0x016A}, // VK_F3
    {0x73, 0x013E, 0x0157, 0x0161, 0x016B}, // VK_F4
    {0x74, 0x013F, 0x0158, 0x0162, 0x016C}, // VK_F5
    {0x75, 0x0140, 0x0159, 0x0163, 0x016D}, // VK_F6
    {0x76, 0x0141, 0x015A, 0x0164, 0x016E}, // VK_F7
    {0x77, 0x0142, 0x015B, 0x0165, 0x016F}, // VK_F8
    {0x78, 0x0143, 0x015C, 0x0166, 0x0170}, // VK_F9
    {0x79, 0x0144, 0x015D, 0x0167, 0x0171}, // VK_F10
    {0x7A, 0x0185, 0x0187, 0x0189, 0x018B}, // VK_F11
    {0x7B, 0x0186, 0x0188, 0x018A, 0x018C}, // VK_F12
    {0xDC, 0x005C, 0x007C, 0x001C, 0x012B}, // VK_OEM_5
    {0xBF, 0x002F, 0x003F, 0xFFFF, 0x0135}, // VK_OEM_2
    {0xBD, 0x002D, 0x005F, 0x001F, 0x0182}, // VK_OEM_MINUS
    {0xBB, 0x003D, 0x002B, 0xFFFF, 0x0183}, // VK_OEM_PLUS
    {0xDB, 0x005B, 0x007B, 0x001B, 0x011A}, // VK_OEM_4
    {0xDD, 0x005D, 0x007D, 0x001D, 0x011B}, // VK_OEM_6
    {0xBA, 0x003B, 0x003A, 0xFFFF, 0x0127}, // VK_OEM_1
    {0xDE, 0x0027, 0x0022, 0xFFFF, 0x0128}, // VK_OEM_7
    {0xBC, 0x002C, 0x003C, 0xFFFF, 0x0133}, // VK_OEM_COMMA
    {0xBE, 0x002E, 0x003E, 0xFFFF, 0x0134}, // VK_OEM_PERIOD
    {0xC0, 0x0060, 0x007E, 0xFFFF, 0x0129}, // VK_OEM_3
};
// clang-format on

namespace {

constexpr bool EachVirtualKeyOnce() {
  for (std::size_t i = 0; i < std::size(ExtendedKeyTable); ++i)
    for (std::size_t j = i + 1; j < std::size(ExtendedKeyTable); ++j)
      if (ExtendedKeyTable[i].VirtualKey == ExtendedKeyTable[j].VirtualKey)
        return false;
  return true;
}

// An extended value's low byte becomes the held code, and a held code of 0 would mean "none".
constexpr bool ExtendedValueValid(std::uint16_t value) {
  return value <= 0xFF || value == 0xFFFF ||
         (value >= 0x0101 && value <= 0x01A6 && (value & 0xFF) != 0);
}

constexpr bool ExtendedValuesValid() {
  for (const ExtendedKeyRow& row : ExtendedKeyTable)
    if (!ExtendedValueValid(row.Plain) || !ExtendedValueValid(row.Shifted) ||
        !ExtendedValueValid(row.WithCtrl) || !ExtendedValueValid(row.WithAlt))
      return false;
  return true;
}

static_assert(std::size(ExtendedKeyTable) == ExtendedKeyCount,
              "the extended-key table has 89 rows");
static_assert(EachVirtualKeyOnce(), "each virtual key has one row");
static_assert(ExtendedValuesValid(), "an extended value has a non-zero low byte");

constexpr std::uint16_t FirstLetterKey = 0x41; // 'A'
constexpr std::uint16_t LastLetterKey = 0x5A;  // 'Z'

// With Num Lock off, the numeric keypad's keys arrive as the navigation keys they double as
// (Insert, End, Down, Page Down, Left, Clear, Right, Home, Up, Page Up, and Delete for the
// decimal point), without the enhanced-key flag that the grey keys of the same names carry. With
// Alt held they type a character by its code, delivered when Alt comes up: they are no key press
// of their own, as the digits are not with Num Lock on.
constexpr std::uint16_t VirtualKeyClear = 0x0C;
bool IsAltKeypadDigit(const Platform::InputRecord& record) {
  namespace VK = Platform::VirtualKey;
  const std::uint32_t state = record.ControlKeyState;
  if ((state & (Platform::ControlKey::LeftAlt | Platform::ControlKey::RightAlt)) == 0 ||
      (state & Platform::ControlKey::EnhancedKey) != 0)
    return false;
  switch (record.VirtualKeyCode) {
  case VK::Insert:
  case VK::End:
  case VK::Down:
  case VK::Next:
  case VK::Left:
  case VirtualKeyClear:
  case VK::Right:
  case VK::Home:
  case VK::Up:
  case VK::Prior:
  case VK::Delete:
    return true;
  default:
    return false;
  }
}

} // namespace

const ExtendedKeyRow* FindExtendedKey(std::uint16_t virtualKey) {
  for (const ExtendedKeyRow& row : ExtendedKeyTable)
    if (row.VirtualKey == virtualKey)
      return &row;
  return nullptr;
}

std::int16_t SelectKeyCode(const ExtendedKeyRow& row, std::uint32_t controlKeyState,
                           std::uint16_t virtualKey, std::uint8_t charByte) {
  const std::uint32_t state = controlKeyState & 0xFF;
  std::uint16_t value;
  if (state & (Platform::ControlKey::RightAlt | Platform::ControlKey::LeftAlt))
    value = row.WithAlt;
  else if (state & (Platform::ControlKey::RightCtrl | Platform::ControlKey::LeftCtrl))
    value = row.WithCtrl;
  else if (state & Platform::ControlKey::Shift)
    value = row.Shifted;
  else if (virtualKey >= FirstLetterKey && virtualKey <= LastLetterKey)
    value = charByte;
  else
    value = row.Plain;
  return static_cast<std::int16_t>(value);
}

KeyTranslation TranslateKeyEvent(const Platform::InputRecord& record) {
  if (record.EventType != Platform::EventType::Key || !record.KeyDown)
    return {false, 0, 0};
  // The whole UTF-16 code unit counts: keeping only its low byte would read 'ř' (U+0159) as 'Y',
  // and U+0100 as a key without a character.
  if (record.UnicodeChar != 0)
    return {true, record.UnicodeChar, 0};
  if (IsAltKeypadDigit(record))
    return {false, 0, 0};
  const ExtendedKeyRow* row = FindExtendedKey(record.VirtualKeyCode);
  if (row == nullptr)
    return {false, 0, 0};
  const std::int16_t value = SelectKeyCode(*row, record.ControlKeyState, record.VirtualKeyCode, 0);
  if (value <= 0xFF) // includes 0xFFFF, which is -1
    return {false, 0, 0};
  return {true, 0, static_cast<KeyCode>(value & 0xFF)};
}

namespace {

// Text that an input method or SendInput made up arrives without a virtual key, or as VK_PACKET:
// no key of the keyboard is held for it, and it never auto-repeats.
constexpr bool IsPhysicalKey(std::uint16_t virtualKey) {
  return virtualKey != 0 && virtualKey != Platform::VirtualKey::Packet;
}

} // namespace

KeyReaderStep StepKeyReader(const KeyReaderState& state, const Platform::InputRecord& record) {
  KeyReaderStep step{state, std::nullopt, false};
  KeyReaderState& next = step.State;
  const bool physical = IsPhysicalKey(record.VirtualKeyCode);
  // Only a virtual key of the keyboard can be held; anything else is never a repeat.
  const bool held = physical && record.VirtualKeyCode < Platform::VirtualKey::Count &&
                    state.HeldKeys.test(record.VirtualKeyCode);
  if (record.EventType == Platform::EventType::Focus) {
    // Windows queues one when the console window gains or loses the keyboard: a key-up that
    // happened elsewhere never reaches the console, so the next key-down is a press. A key held
    // into the shell's window is still down as the console gets the keyboard back.
    next.HeldKeys &= state.WindowHeld;
    return step;
  }
  if (record.EventType == Platform::EventType::Key && !record.KeyDown && held) {
    next.HeldKeys.reset(record.VirtualKeyCode);
    next.WindowHeld.reset(record.VirtualKeyCode);
  }
  const KeyTranslation key = TranslateKeyEvent(record);
  if (!key.IsKey)
    return step;
  // A keyboard layout that types a character outside the BMP on one key delivers both halves as
  // key-downs of that key: the low half completes the pair, and is no auto-repeat.
  if (state.HighSurrogate != 0 && IsLowSurrogate(key.Code)) {
    next.HighSurrogate = 0;
    step.Press = KeyPress{state.HighSurrogate, key.Code};
    return step;
  }
  // Windows repeats the key-down of a held key, with no key-up in between.
  if (held)
    return step;
  if (state.HighSurrogate != 0) {
    next.HighSurrogate = 0;
    step.Press = KeyPress{state.HighSurrogate, 0};
    step.StepAgain = true;
    return step;
  }
  if (physical && record.VirtualKeyCode < Platform::VirtualKey::Count) {
    next.HeldKeys.reset();
    next.WindowHeld.reset();
    next.HeldKeys.set(record.VirtualKeyCode);
  }
  if (IsHighSurrogate(key.Code)) {
    next.HighSurrogate = key.Code;
    return step;
  }
  step.Press = KeyPress{key.Code, key.ExtendedCode};
  return step;
}

bool IsKeyboardKey(std::uint16_t virtualKey) {
  namespace VK = Platform::VirtualKey;
  switch (virtualKey) {
  case VK::LButton:
  case VK::RButton:
  case VK::MButton:
  case VK::XButton1:
  case VK::XButton2:
    return false;
  default:
    return virtualKey >= 0x01 && virtualKey <= 0xFE;
  }
}

KeySet KeyboardKeysOf(const KeySet& keys) {
  KeySet keyboard;
  for (std::uint16_t key = 0; key < Platform::VirtualKey::Count; ++key)
    if (keys.test(key) && IsKeyboardKey(key))
      keyboard.set(key);
  return keyboard;
}

namespace {

bool IsKeyRecord(const Platform::InputRecord& record) {
  return record.EventType == Platform::EventType::Key &&
         record.VirtualKeyCode < Platform::VirtualKey::Count;
}

// The keys with a key-down among the records after their last key-up of those that had come as
// the call returned: their press as the call returned, down then, has its record (a key-up read
// while the take-back waited is that press's own). The repeats of an earlier press into a window,
// which the take-back drops as that press's own, are no press of the key's.
KeySet PressedByTheRecords(const TakeBackInput& input, const WindowKeys& window) {
  std::vector<bool> windows(input.Arrived.size());
  for (std::size_t p = 0; p < std::min(window.EarlierCount, window.Earlier.size()); ++p) {
    const WindowKeys::Press& press = window.Earlier[p];
    for (std::size_t i = press.After; i < std::min<std::size_t>(press.Until, windows.size()); ++i) {
      const Platform::InputRecord& record = input.Arrived[i];
      if (IsKeyRecord(record) && record.VirtualKeyCode == press.Key) {
        windows[i] = true;
        if (!record.KeyDown)
          break;
      }
    }
  }
  std::array<std::size_t, Platform::VirtualKey::Count> firstAfterUp{};
  const std::size_t byReturn = std::min(input.ArrivedByReturn, input.Arrived.size());
  for (std::size_t i = 0; i < byReturn; ++i) {
    const Platform::InputRecord& record = input.Arrived[i];
    if (IsKeyRecord(record) && !record.KeyDown)
      firstAfterUp[record.VirtualKeyCode] = i + 1;
  }
  KeySet pressed;
  for (std::size_t i = 0; i < input.Arrived.size(); ++i) {
    const Platform::InputRecord& record = input.Arrived[i];
    if (IsKeyRecord(record) && record.KeyDown && i >= firstAfterUp[record.VirtualKeyCode] &&
        !windows[i])
      pressed.set(record.VirtualKeyCode);
  }
  return pressed;
}

// The keys pressed into a window whose key-up had not come among the records after that press
// as the call returned: still the window's then (a key-up read while the take-back waited is that
// press's own).
KeySet StillTheWindows(const TakeBackInput& input, const WindowKeys& window) {
  KeySet still = window.Pressed;
  const std::size_t byReturn = std::min(input.ArrivedByReturn, input.Arrived.size());
  for (std::size_t i = 0; i < byReturn; ++i) {
    const Platform::InputRecord& record = input.Arrived[i];
    if (IsKeyRecord(record) && !record.KeyDown && still.test(record.VirtualKeyCode) &&
        i >= window.PressedAfter[record.VirtualKeyCode])
      still.reset(record.VirtualKeyCode);
  }
  return still;
}

// The keys of the call as the rules below take them (CallKeysOf).
struct CallKeys {
  KeySet Down;
  WindowKeys Window;
};

// The guard's count of records at the key's first press into a window from the count at on, if
// any.
std::optional<std::uint32_t> NextWindowPress(const WindowKeys& window, std::uint16_t key,
                                             std::uint32_t at) {
  std::optional<std::uint32_t> next;
  const auto consider = [&](std::uint32_t after) {
    if (after >= at && (!next || after < *next))
      next = after;
  };
  if (window.Pressed.test(key))
    consider(window.PressedAfter[key]);
  for (std::size_t i = 0; i < std::min(window.EarlierCount, window.Earlier.size()); ++i) {
    const WindowKeys::Press& press = window.Earlier[i];
    if (press.Key == key && press.After < press.Until)
      consider(press.After);
  }
  return next;
}

// Where a release of the key in a window, counted by the guard at records, comes among them: after
// the key-downs of it that reached the console before the console's next focus record. A record
// reaches the console a few milliseconds after its key's event, so a repeat made while the
// console had the keyboard can come after the guard's count; the keyboard's move to the window,
// which the release needs, makes that focus record. The count stands when a key-up of the key at
// the console, or its next press into a window, comes first, or when no focus record comes.
std::uint32_t ReleaseAfterItsRepeats(const TakeBackInput& input, const WindowKeys& window,
                                     std::uint16_t key, std::uint32_t at) {
  const std::optional<std::uint32_t> nextPress = NextWindowPress(window, key, at);
  const std::vector<Platform::InputRecord>& arrived = input.Arrived;
  for (std::size_t i = at; i < arrived.size() && (!nextPress || i < *nextPress); ++i) {
    const Platform::InputRecord& record = arrived[i];
    if (record.EventType == Platform::EventType::Focus)
      return static_cast<std::uint32_t>(i);
    if (IsKeyRecord(record) && record.VirtualKeyCode == key && !record.KeyDown)
      return at;
  }
  return at;
}

// The call's keys without the mouse buttons, which have virtual keys of their own and no records
// in the console, and with each release of a key in a window (unseen, now or earlier in the call,
// or one that ended an earlier press there) placed by ReleaseAfterItsRepeats.
CallKeys CallKeysOf(const TakeBackInput& input) {
  const WindowKeys& seen = input.Call.Window;
  CallKeys keys{KeyboardKeysOf(input.Down), seen};
  WindowKeys& window = keys.Window;
  window.Pressed = KeyboardKeysOf(window.Pressed);
  window.ReleasedUnseen = KeyboardKeysOf(window.ReleasedUnseen);
  for (std::uint16_t key = 0; key < Platform::VirtualKey::Count; ++key)
    if (window.ReleasedUnseen.test(key))
      window.ReleasedAfter[key] =
          ReleaseAfterItsRepeats(input, seen, key, window.ReleasedAfter[key]);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < std::min(seen.EarlierCount, seen.Earlier.size()); ++i) {
    WindowKeys::Press press = seen.Earlier[i];
    if (!IsKeyboardKey(press.Key))
      continue;
    if (press.After == press.Until) // an earlier release unseen
      press.After = press.Until = ReleaseAfterItsRepeats(input, seen, press.Key, press.Until);
    else if (NextWindowPress(seen, press.Key, press.Until) != press.Until) // ended by its release
      press.Until = ReleaseAfterItsRepeats(input, seen, press.Key, press.Until);
    window.Earlier[kept++] = press;
  }
  window.EarlierCount = kept;
  return keys;
}

KeySet AwaitingRecord(const TakeBackInput& input, const CallKeys& keys) {
  return keys.Down & ~input.DownAtTakeBack & ~PressedByTheRecords(input, keys.Window) &
         ~StillTheWindows(input, keys.Window) & ~keys.Window.ReleasedUnseen;
}

KeySet ToMakeUp(const TakeBackInput& input, const CallKeys& keys) {
  return input.Call.WindowShown ? AwaitingRecord(input, keys) : KeySet{};
}

} // namespace

KeySet KeysAwaitingRecord(const TakeBackInput& input) {
  return AwaitingRecord(input, CallKeysOf(input));
}

KeySet KeysToMakeUp(const TakeBackInput& input) {
  return ToMakeUp(input, CallKeysOf(input));
}

namespace {

// The made-up press of a key: the caller's record of it, or one with no character.
Platform::InputRecord MadeUpRecord(const TakeBackInput& input, std::uint16_t key) {
  for (const Platform::InputRecord& record : input.MadeUp)
    if (record.VirtualKeyCode == key)
      return record;
  Platform::InputRecord record;
  record.EventType = Platform::EventType::Key;
  record.KeyDown = true;
  record.RepeatCount = 1;
  record.VirtualKeyCode = key;
  return record;
}

} // namespace

void ProgramStarted(KeyboardState& state, const KeySet& down) {
  state.Reader.HeldKeys |= KeyboardKeysOf(down);
}

std::optional<KeyPress> EntryTaken(KeyboardState& state, const QueuedInput& entry) {
  KeyReaderState& reader = state.Reader;
  if (entry.IsMark) {
    reader.HeldKeys |= entry.Hold;
    reader.HeldKeys &= ~entry.Release;
    if (entry.WindowPress)
      reader.WindowHeld |= entry.Hold;
    reader.WindowHeld &= reader.HeldKeys;
    return std::nullopt;
  }
  KeyReaderStep step = StepKeyReader(reader, entry.Record);
  reader = step.State;
  if (step.StepAgain)
    state.ReadAhead.push_front(entry);
  return step.Press;
}

KeyCode PressTaken(KeyboardState& state, const KeyPress& press) {
  state.PendingKeyCode = press.Second;
  return press.Code;
}

KeyCode PendingCodeTaken(KeyboardState& state) {
  const KeyCode pending = state.PendingKeyCode;
  state.PendingKeyCode = 0;
  return pending;
}

KeySet QuietWaitLooked(KeyboardState& state, const KeySet& down) {
  const KeySet keyboard = KeyboardKeysOf(down);
  state.DownAtTakeBack &= keyboard;
  return keyboard & ~state.DownAtTakeBack;
}

void ShellCallReturned(KeyboardState& state, const TakeBackInput& input) {
  const TakeBack taken = TakeBackAfterShellCall(input);
  for (const QueuedInput& entry : taken.Queue)
    state.ReadAhead.push_back(entry);
  state.DownAtTakeBack = taken.DownAtTakeBack;
}

TakeBack TakeBackAfterShellCall(const TakeBackInput& input) {
  const std::vector<Platform::InputRecord>& arrived = input.Arrived;
  const CallKeys keys = CallKeysOf(input);
  const WindowKeys& window = keys.Window;
  const KeySet downNow = keys.Down & ~input.DownAtTakeBack;
  const KeySet upNow = KeyboardKeysOf(~keys.Down);
  TakeBack result;
  std::vector<QueuedInput>& queue = result.Queue;
  // Keys up now that no record of the call mentions: whatever held them, their key-up went
  // elsewhere. Their holds end where the call came.
  KeySet mentioned;
  for (const Platform::InputRecord& record : arrived)
    if (IsKeyRecord(record))
      mentioned.set(record.VirtualKeyCode);
  const KeySet upUnseen = upNow & ~mentioned & ~window.Pressed;
  KeySet dropping;    // window keys pressed there, whose key-up has not come yet
  KeySet pressedHere; // keys with a key-down of their own among the records
  // The hold of keys pressed into the window, which a focus record does not end.
  const auto markWindowPress = [&queue](const KeySet& hold) {
    if (hold.any())
      queue.push_back({{}, true, hold, {}, true});
  };
  const auto mark = [&queue](const KeySet& hold, const KeySet& release) {
    if (hold.any() || release.any())
      queue.push_back({{}, true, hold, release, false});
  };
  // What happened in the windows before the record at index: once it is the index's turn, the
  // window's press of a key begins its hold, and a release there ends one.
  const auto windowPress = [&](std::size_t key, KeySet* hold) {
    if (dropping.test(key))
      return;
    dropping.set(key);
    hold->set(key);
    // The key is down now by the window's press: a console press of it before is not what holds
    // it.
    pressedHere.reset(key);
  };
  const auto windowAt = [&](std::size_t index, KeySet* hold, KeySet* release) {
    // The earlier presses into a window: each one's records are dropped from its press until a
    // key-up among them or its end, where its key is up (or pressed into a window again).
    for (std::size_t i = 0; i < window.EarlierCount; ++i) {
      const WindowKeys::Press& press = window.Earlier[i];
      if (press.Until == index) {
        if (press.After < press.Until)
          dropping.reset(press.Key);
        release->set(press.Key);
      }
    }
    for (std::size_t i = 0; i < window.EarlierCount; ++i) {
      const WindowKeys::Press& press = window.Earlier[i];
      if (press.After == index && press.After < press.Until)
        windowPress(press.Key, hold);
    }
    for (std::size_t key = 0; key < Platform::VirtualKey::Count; ++key) {
      if (window.Pressed.test(key) && window.PressedAfter[key] == index)
        windowPress(key, hold);
      if (window.ReleasedUnseen.test(key) && window.ReleasedAfter[key] == index)
        release->set(key);
    }
  };
  // A key down with no press anywhere: as a window went, a press of the user's, which answers
  // after the records that had come as the call returned (those that came while the take-back
  // waited are of later presses), whatever held its key before, and holds it (its own record,
  // should it come late, is its repeat); with no window shown, it went down in another program's
  // window, and is held only.
  const KeySet awaiting = AwaitingRecord(input, keys);
  const KeySet lostKeys = ToMakeUp(input, keys);
  const std::size_t madeUpAt = std::min(input.ArrivedByReturn, arrived.size());
  const auto madeUp = [&] {
    for (std::uint16_t key = 0; key < Platform::VirtualKey::Count; ++key) {
      if (!lostKeys.test(key))
        continue;
      KeySet one;
      one.set(key);
      mark({}, one);
      queue.push_back(QueuedInput::Of(MadeUpRecord(input, key)));
    }
    mark(awaiting, {});
  };
  for (std::size_t index = 0; index <= arrived.size(); ++index) {
    KeySet hold, release = index == 0 ? upUnseen : KeySet{};
    windowAt(index, &hold, &release);
    // A key both released and pressed in a window at one index was released first: a press seen
    // there would have made its release seen too.
    mark({}, release);
    markWindowPress(hold);
    if (index == madeUpAt)
      madeUp();
    if (index == arrived.size())
      break;
    const Platform::InputRecord& record = arrived[index];
    // The focus records of a call that showed a window are the shell's windows taking the
    // keyboard and giving it back, and the guard saw every key that came and went there: a key
    // held at the console across them was not released, and its repeats are no new press.
    if (input.Call.WindowShown && record.EventType == Platform::EventType::Focus)
      continue;
    const bool key = IsKeyRecord(record);
    if (key && dropping.test(record.VirtualKeyCode)) {
      if (!record.KeyDown) {
        dropping.reset(record.VirtualKeyCode); // its key-up, the last record of it to drop
        KeySet none, up;
        up.set(record.VirtualKeyCode);
        mark(none, up);
      }
      continue;
    }
    queue.push_back(QueuedInput::Of(record));
    if (key && record.KeyDown)
      pressedHere.set(record.VirtualKeyCode);
  }
  // A window key's press counted after the last record it saw: the hold began meanwhile.
  KeySet late;
  for (std::size_t key = 0; key < Platform::VirtualKey::Count; ++key)
    if (window.Pressed.test(key) && window.PressedAfter[key] > arrived.size() &&
        !dropping.test(key))
      late.set(key);
  markWindowPress(late);
  pressedHere &= ~late;
  // The quiet wait passes over a key with no press of its own to read until it is seen up: Wine
  // never sees the release of a key that answered the shell's window once that window has gone.
  // A key of a made-up press was pressed: the quiet wait counts it as any key, until it is up.
  result.DownAtTakeBack = (input.DownAtTakeBack & keys.Down) | (downNow & ~pressedHere & ~lostKeys);
  return result;
}

} // namespace KeyRules
