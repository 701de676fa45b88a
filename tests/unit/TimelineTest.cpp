// Whole runs from random timelines on the keyboard model, each checked by the timeline's oracle
// (tests/fake/Timeline.h): fixed seeds, so that a failure is the same on every run.
#include "Timeline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

Timeline::Pick FromSeed(std::mt19937& random) {
  return [&random](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
}

std::string RunSeed(std::uint32_t seed) {
  std::mt19937 random(seed);
  Timeline::Generate(FromSeed(random));
  return Timeline::RunAndCheck();
}

// Timelines that once showed a fault, each kept as a row of its own: the seed gives the same
// timeline as long as Generate asks for its choices in the same order.
TEST(TimelineTest, TheTimelinesThatFoundFaultsRunRight) {
  struct Case {
    const char* Name;
    std::uint32_t Seed;
  };
  const Case Cases[] = {
      {"a y typed 1.1 s after the last key answered the shell's window Yes", 14},
      {"an n typed after a pause answered the window No, and every later answer moved up", 12},
      {"Enter alone, the focus never moved, deleted for good", 8},
      {"Space alone, on the focused Yes, deleted for good", 9},
      {"a space down during a call with no window and up after it was lost", 35},
      {"an n typed ahead was taken for the repeat of an N pressed into the window", 341},
      {"a y released in the window, then typed at the console before the call returned, was "
       "dropped",
       23},
      {"Up, then Enter 6 s later, deleted for good: Up had not moved the focus", 2729},
      {"Up, then Enter 1.5 s later, deleted for good", 2782},
      {"an n down 6 ms before the call returned, its record 8 ms behind the key state, was taken "
       "for a repeat and lost",
       98},
      {"an n typed as the call returned was lost, and the next y answered its question", 85},
      {"a key typed in the call's last milliseconds was lost", 38},
      {"a key pressed as the window went, whose records never came, answered nothing", 27},
      {"the same, and the next answer landed on its question", 43},
      {"a key whose press went to the console and whose release went to the window, not kept "
       "by the guard, stayed held",
       391},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const std::string wrong = RunSeed(c.Seed);
    EXPECT_EQ(wrong, "") << "seed " << c.Seed;
  }
}

TEST(TimelineTest, RandomTimelinesRunRight) {
  int failures = 0;
  for (std::uint32_t seed = 1; seed <= 400 && failures < 3; ++seed) {
    const std::string wrong = RunSeed(seed);
    if (!wrong.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ":\n" << wrong;
    }
  }
}

} // namespace
