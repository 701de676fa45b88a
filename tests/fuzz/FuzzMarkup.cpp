// Arbitrary UTF-16 text through the markup writer.
#include "Console.h"
#include "FakePlatform.h"
#include "FuzzInput.h"
#include "Harness.h"
#include "KelvaneTempClear.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness::Reset();
  Console::ConsoleStartup();
  Fake::Sys.Attributes.clear();

  // An exact-size heap copy: a read past the end of the text trips AddressSanitizer.
  std::vector<char16_t> text(size / 2);
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  KelvaneTempClear::WriteMarkup(std::u16string_view(text.data(), text.size()));

  // The text less the tags: each "<" with the five code units after it, or fewer at the end.
  // Each run between tags is converted on its own, as it is written on its own.
  std::string expected;
  std::u16string run;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == u'<') {
      expected += Platform::ToAnsiCodePage(run);
      run.clear();
      i += 6;
      continue;
    }
    run += text[i++];
  }
  expected += Platform::ToAnsiCodePage(run);
  // Lost, doubled or invented text, or not exactly one line break at the end.
  FuzzInput::Check(Fake::Sys.Output.Written == expected + "\n");

  namespace Color = Console::Color;
  constexpr std::uint16_t TagColours[] = {Color::LightRed,    Color::LightGrey, Color::LightBlue,
                                          Color::DarkBlue,    Color::Yellow,    Color::DarkYellow,
                                          Color::LightCyan,   Color::DarkCyan,  Color::LightMagenta,
                                          Color::DarkMagenta, Color::White};
  for (std::uint16_t attribute : Fake::Sys.Attributes)
    FuzzInput::Check(std::find(std::begin(TagColours), std::end(TagColours), attribute) !=
                     std::end(TagColours));
  return 0;
}
