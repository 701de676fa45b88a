// The console layer: start-up, colour arithmetic and the raw key reader.
#include "Console.h"
#include "Expectations.h"
#include "FakePlatform.h"
#include "Runtime.h"
#include "RuntimeTesting.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace VK = Platform::VirtualKey;

using Platform::InputRecord;
namespace EventType = Platform::EventType;
namespace ControlKey = Platform::ControlKey;

class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override { Fake::Reset(); }
};

TEST_F(ConsoleTest, StartupKeepsTheLowByteOfTheAttributes) {
  Fake::Sys.ScreenAttributes = 0x80F3;
  Console::ConsoleStartup();
  EXPECT_EQ(Console::CurrentAttribute, 0xF3);
  EXPECT_EQ(Runtime::PendingIOError(), 0u);
}

TEST_F(ConsoleTest, StartupOnAFileLeavesErrorSixPendingAndAttributeZero) {
  Fake::Sys.Output.Kind = Fake::StreamKind::File;
  Fake::Sys.ScreenAttributes = 0x1F;
  Console::ConsoleStartup();
  EXPECT_EQ(Console::CurrentAttribute, 0);
  EXPECT_EQ(Runtime::PendingIOError(), 6u);
}

TEST_F(ConsoleTest, StartupWithoutAStreamFailsBeforeTheBody) {
  Fake::Sys.Output.Kind = Fake::StreamKind::None;
  EXPECT_EQ(Fake::RunUntilEnd([] { Console::ConsoleStartup(); }), 1);
  EXPECT_TRUE(Fake::EndedWithIOErrorReport(6));
}

TEST_F(ConsoleTest, SetForegroundChangesOnlyTheLowNibble) {
  struct Case {
    const char* Name;
    std::uint8_t Start;
    std::uint8_t Color;
    std::uint8_t Expected;
  };
  constexpr Case Cases[] = {
      // Name                   Start  Color  Expected
      {"white on blue to green", 0x1F, 10, 0x1A},
      {"high bits of colour", 0x1F, 0x1C, 0x1C},
      {"all colour bits", 0x07, 0xFF, 0x0F},
      {"black keeps background", 0xF0, 0, 0xF0},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    Fake::Reset();
    Console::ConsoleStartup();
    Console::CurrentAttribute = c.Start;
    Console::SetForeground(c.Color);
    EXPECT_EQ(Console::CurrentAttribute, c.Expected);
    EXPECT_EQ(Fake::Sys.Attributes.back(), c.Expected);
  }
}

// A key reader case: the records queued, the code expected, and how many records it consumes.
struct KeyCase {
  const char* Name;
  std::vector<InputRecord> Records;
  char16_t Expected;
  std::size_t Consumed;
};

TEST_F(ConsoleTest, NextKeySkipsWhatIsNotAKeyPressWithACharacter) {
  const std::vector<KeyCase> Cases = {
      {"plain letter", {Fake::KeyDown(u'a', 'A')}, u'a', 1},
      {"mouse focus menu size skipped",
       {Fake::OtherEvent(EventType::Mouse), Fake::OtherEvent(EventType::Focus),
        Fake::OtherEvent(EventType::Menu), Fake::OtherEvent(EventType::WindowBufferSize),
        Fake::KeyDown(u'n', 'N')},
       u'n',
       5},
      {"key-up skipped", {Fake::KeyUp(u'y', 'Y'), Fake::KeyDown(u'n', 'N')}, u'n', 2},
      {"enter", {Fake::KeyDown(13, VK::Return)}, 13, 1},
      {"escape", {Fake::KeyDown(27, VK::Escape)}, 27, 1},
      {"backspace", {Fake::KeyDown(8, VK::Back)}, 8, 1},
      {"ctrl+c in mode 0", {Fake::KeyDown(3, 'C', ControlKey::LeftCtrl)}, 3, 1},
      {"shift alone skipped",
       {Fake::KeyDown(0, VK::Shift, ControlKey::Shift),
        Fake::KeyDown(u'Y', 'Y', ControlKey::Shift)},
       u'Y',
       2},
      {"ctrl and alt alone skipped",
       {Fake::KeyDown(0, VK::Control, ControlKey::LeftCtrl),
        Fake::KeyDown(0, VK::Menu, ControlKey::LeftAlt), Fake::KeyDown(u'x', 'X')},
       u'x',
       3},
      {"letter without character skipped",
       {Fake::KeyDown(0, 'A'), Fake::KeyDown(u'b', 'B')},
       u'b',
       2},
      {"whole code unit: r caron", {Fake::KeyDown(u'\u0159')}, u'\u0159', 1},
      {"whole code unit: cyrillic lje", {Fake::KeyDown(u'\u0459')}, u'\u0459', 1},
      {"low byte zero is still a character", {Fake::KeyDown(u'\u0100', 'A')}, u'\u0100', 1},
  };
  for (const KeyCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    Fake::Reset();
    Console::ConsoleStartup();
    Fake::Sys.Keys.assign(c.Records.begin(), c.Records.end());
    Fake::Sys.Keys.push_back(Fake::KeyDown(u'!')); // must not be reached
    EXPECT_EQ(Console::NextKey(), c.Expected);
    EXPECT_EQ(static_cast<std::size_t>(Fake::Sys.ReadCalls), c.Consumed);
    EXPECT_EQ(Console::PendingKeyCode, 0);
  }
}

// One press per key: what successive NextKey calls return for a stream of records.
struct PressCase {
  const char* Name;
  std::vector<InputRecord> Records;
  std::vector<char16_t> Expected; // one per NextKey call; then the sentinel '!' comes next
};

InputRecord Repeated(InputRecord record, std::uint16_t count) {
  record.RepeatCount = count;
  return record;
}

TEST_F(ConsoleTest, NextKeyGivesOnePressPerKeyNotPerRecord) {
  constexpr std::uint16_t Y = 'Y', N = 'N', F1 = VK::F1, ShiftKey = VK::Shift;
  const InputRecord yDown = Fake::KeyDown(u'y', Y), yUp = Fake::KeyUp(u'y', Y);
  const InputRecord high = Fake::KeyDown(0xD83D), highUp = Fake::KeyUp(0xD83D);
  const InputRecord low = Fake::KeyDown(0xDE00), lowUp = Fake::KeyUp(0xDE00);
  const std::vector<PressCase> Cases = {
      {"held key: repeats skipped until its key-up",
       {yDown, yDown, yDown, yUp, yDown, yUp},
       {u'y', u'y'}},
      {"repeat count above 1 is one press", {Repeated(yDown, 3), yUp}, {u'y'}},
      {"typed ahead, each with its key-up", {yDown, yUp, yDown, yUp, yDown}, {u'y', u'y', u'y'}},
      {"held extended key",
       {Fake::KeyDown(0, F1), Fake::KeyDown(0, F1), Fake::KeyUp(0, F1)},
       {0, 0x3B}},
      {"another key in between is a new press",
       {yDown, Fake::KeyDown(u'n', N), yDown},
       {u'y', u'n', u'y'}},
      {"key-up of another key does not end the hold",
       {yDown, Fake::KeyUp(u'n', N), yDown, yUp, yDown},
       {u'y', u'y'}},
      {"shift held across two presses",
       {Fake::KeyDown(0, ShiftKey, ControlKey::Shift), Fake::KeyDown(u'Y', Y, ControlKey::Shift),
        Fake::KeyUp(u'Y', Y), Fake::KeyDown(0, ShiftKey, ControlKey::Shift),
        Fake::KeyDown(u'Y', Y, ControlKey::Shift)},
       {u'Y', u'Y'}},
      {"characters without a virtual key are never repeats",
       {Fake::KeyDown(u'\u0159'), Fake::KeyDown(u'\u0159')},
       {u'\u0159', u'\u0159'}},
      {"surrogate pair, each half with its key-up", {high, highUp, low, lowUp}, {0xD83D, 0xDE00}},
      {"surrogate pair without key-ups", {high, low}, {0xD83D, 0xDE00}},
      {"surrogate pair with other records between",
       {high, Fake::OtherEvent(EventType::Focus), highUp, Fake::OtherEvent(EventType::Mouse), low},
       {0xD83D, 0xDE00}},
      {"lone high surrogate, then a key of its own", {high, highUp, yDown}, {0xD83D, u'y'}},
      {"lone high surrogate, then an extended key",
       {high, Fake::KeyDown(0, F1)},
       {0xD83D, 0, 0x3B}},
      {"two high surrogates", {high, high, low}, {0xD83D, 0xD83D, 0xDE00}},
      {"lone low surrogate", {low, lowUp}, {0xDE00}},
  };
  for (const PressCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    Fake::Reset();
    Console::ConsoleStartup();
    Fake::Sys.Keys.assign(c.Records.begin(), c.Records.end());
    Fake::Sys.Keys.push_back(Fake::KeyDown(u'!', '1', ControlKey::Shift));
    std::vector<char16_t> got;
    for (std::size_t i = 0; i < c.Expected.size(); ++i)
      got.push_back(Console::NextKey());
    EXPECT_EQ(got, c.Expected);
    EXPECT_EQ(Console::NextKey(), u'!');
    EXPECT_TRUE(Fake::Sys.Keys.empty());
  }
}

TEST_F(ConsoleTest, TheLowHalfOfAPairIsHeldWithoutReadingAgain) {
  Console::ConsoleStartup();
  Fake::Sys.Keys = {Fake::KeyDown(0xD83D), Fake::KeyDown(0xDE00)};
  EXPECT_EQ(Console::NextKey(), 0xD83D);
  EXPECT_EQ(Console::PendingKeyCode, 0xDE00);
  const int reads = Fake::Sys.ReadCalls;
  EXPECT_EQ(Console::NextKey(), 0xDE00);
  EXPECT_EQ(Fake::Sys.ReadCalls, reads);
}

TEST_F(ConsoleTest, NextKeyReadsInModeZeroAndRestoresTheMode) {
  Console::ConsoleStartup();
  Fake::Sys.InputMode = 0x01F7;
  Fake::Sys.Keys = {Fake::OtherEvent(EventType::Focus), Fake::KeyDown(u'q')};
  Console::NextKey();
  EXPECT_EQ(Fake::Sys.InputModeDuringRead, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(Fake::Sys.InputModesSet, (std::vector<std::uint32_t>{0, 0x01F7}));
  EXPECT_EQ(Fake::Sys.InputMode, 0x01F7u);
}

TEST_F(ConsoleTest, HeldCodeIsReturnedWithoutTouchingTheConsole) {
  Console::ConsoleStartup();
  Console::PendingKeyCode = 0x3B;
  EXPECT_EQ(Console::NextKey(), 0x3B);
  EXPECT_EQ(Console::PendingKeyCode, 0);
  EXPECT_EQ(Fake::Sys.ReadCalls, 0);
  EXPECT_TRUE(Fake::Sys.InputModesSet.empty());
}

TEST_F(ConsoleTest, InputThatCannotBeReadIsAFatalIOErrorNotAnEndlessLoop) {
  Console::ConsoleStartup();
  Fake::Sys.Input.Kind = Fake::StreamKind::NulDevice;
  EXPECT_EQ(Fake::RunUntilEnd([] { Console::NextKey(); }), 1);
  EXPECT_EQ(Fake::Sys.ReadCalls, 1);
  EXPECT_TRUE(Fake::EndedWithIOErrorReport(6));
}

TEST_F(ConsoleTest, FailedReadRestoresTheInputModeBeforeEnding) {
  Console::ConsoleStartup();
  Fake::Sys.ReadError = 109; // ERROR_BROKEN_PIPE
  EXPECT_EQ(Fake::RunUntilEnd([] { Console::NextKey(); }), 1);
  EXPECT_EQ(Fake::Sys.InputMode, 0x01F7u);
  EXPECT_TRUE(Fake::EndedWithIOErrorReport(109));
}

} // namespace
