// Whole runs from random timelines on the keyboard model, each checked by the timeline's oracle
// (tests/harness/Timeline.h): fixed seeds, so that a failure is the same on every run.
#include "Timeline.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

Timeline::Pick FromSeed(std::mt19937& random) {
  return [&random](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
}

std::string RunSeed(std::uint32_t seed, bool withEdges = true) {
  std::mt19937 random(seed);
  Timeline::Generate(FromSeed(random), withEdges);
  return Timeline::RunAndCheck();
}

// Timelines that once showed a fault, each kept as a row of its own: the seed gives the same
// timeline as long as Generate asks for its choices in the same order (and, for a row with the
// edges, GenerateEdges too).
TEST(TimelineTest, TheTimelinesThatFoundFaultsRunRight) {
  struct Case {
    const char* Name;
    std::uint32_t Seed;
    bool WithEdges = false;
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
      {"an n held into the window as it gave up the keyboard, released at the console and "
       "pressed into the window again: its repeats at the console answered",
       93, true},
      {"the same, the second press at the console and released in the window after it came "
       "back: the first press's repeats answered",
       288, true},
      {"a y released in the window as it opened, then pressed at the console while the window "
       "had given up the keyboard and released there once it came back: the second press was "
       "taken for a repeat of the first",
       8386, true},
  };
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    const std::string wrong = RunSeed(c.Seed, c.WithEdges);
    EXPECT_EQ(wrong, "") << "seed " << c.Seed;
  }
}

// 400 seeds, each a run of its own. The generator's edges are counted over them, and each must
// come in a fair share of the seeds: a generator that stopped making one would test nothing of it.
TEST(TimelineTest, RandomTimelinesRunRight) {
  constexpr std::uint32_t Seeds = 400;
  int failures = 0;
  std::map<std::string, int> edges;
  for (std::uint32_t seed = 1; seed <= Seeds && failures < 3; ++seed) {
    const std::string wrong = RunSeed(seed);
    for (const std::string& edge : Timeline::EdgesReached())
      ++edges[edge];
    if (!wrong.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ":\n" << wrong;
    }
  }
  const char* const Expected[] = {
      "a capital, with Shift as a key",
      "Alt as a key in a window",
      "a key reported down after its release",
      "an act in a window's last 300 ms",
      "a typed key held across a window's close",
      "a press whose records are lost as the call returns",
      "a key in the last 10 ms of a call without a window",
      "a lost press, then another just after the return",
      "focus records as a window takes the keyboard and gives it back",
      "a window that gave up the keyboard and got it back",
      "a key typed at the console while a window is open",
      "two windows in one call",
      "a key pressed into a window that lingers after its answer",
  };
  std::string report;
  for (const char* edge : Expected) {
    report +=
        "  " + std::to_string(edges[edge]) + " of " + std::to_string(Seeds) + ": " + edge + "\n";
    EXPECT_GE(edges[edge], static_cast<int>(Seeds / 80)) << edge;
  }
  std::printf("The generator's edges, by the seeds that reached each:\n%s", report.c_str());
}

} // namespace
