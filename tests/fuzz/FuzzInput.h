// Turns fuzzer bytes into the program's inputs: UTF-16 text and console input records.
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace FuzzInput {

// A broken invariant: libFuzzer records the input that led here.
inline void Check(bool condition) {
  if (!condition)
    std::abort();
}

class Reader {
public:
  Reader(const std::uint8_t* data, std::size_t size) : Data(data), Size(size) {}

  bool Empty() const { return Position >= Size; }
  std::uint8_t Byte() { return Position < Size ? Data[Position++] : 0; }
  char16_t Unit() {
    const std::uint8_t low = Byte();
    return static_cast<char16_t>(low | (Byte() << 8));
  }

private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Position = 0;
};

// Eight bytes a record. Mostly key events, often without a character, with any control-key state.
inline Platform::InputRecord Record(Reader& in) {
  const std::uint8_t kind = in.Byte();
  const std::uint8_t flags = in.Byte();
  Platform::InputRecord record;
  constexpr std::uint16_t Others[] = {Platform::EventType::Mouse, Platform::EventType::Focus,
                                      Platform::EventType::Menu,
                                      Platform::EventType::WindowBufferSize};
  record.EventType = kind % 8 < 4 ? Platform::EventType::Key : Others[kind % 4];
  record.KeyDown = (flags & 1) != 0;
  record.VirtualKeyCode = in.Byte();
  const char16_t character = in.Unit();
  // Half the key events carry no character, so that the extended-key table is reached often.
  record.UnicodeChar = (flags & 2) != 0 ? 0 : character;
  record.ControlKeyState = in.Byte() | (static_cast<std::uint32_t>(in.Byte()) << 8);
  record.RepeatCount = in.Byte();
  return record;
}

inline std::vector<Platform::InputRecord> Records(Reader& in) {
  std::vector<Platform::InputRecord> records;
  while (!in.Empty())
    records.push_back(Record(in));
  return records;
}

} // namespace FuzzInput
