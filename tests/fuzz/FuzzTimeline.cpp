// Whole runs on the keyboard model from fuzzed timelines, each checked by the timeline's oracle
// (tests/harness/Timeline.h): the fuzzer's bytes make every choice of the generator.
#include "FuzzInput.h"
#include "Timeline.h"

#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput::Reader in(data, size);
  // Two bytes a choice; once the bytes run out, every choice is 0.
  Timeline::Generate([&in](std::uint32_t n) {
    const std::uint32_t value = in.Byte() | (static_cast<std::uint32_t>(in.Byte()) << 8);
    return value % n;
  });
  const std::string wrong = Timeline::RunAndCheck();
  if (!wrong.empty())
    std::fputs(wrong.c_str(), stderr);
  FuzzInput::Check(wrong.empty());
  return 0;
}
