// Random whole runs on the keyboard model, and an oracle of their own that says what each run must
// do. The unit tests run the generator from fixed seeds, the fuzz target from fuzzer bytes.
//
// A timeline is a typist who answers without looking at the screen: printable keys only (the
// keys people type as answers), 30 ms to 3 s apart, each held 20 ms to 2 s, overlapping when
// they come quickly (rollover), with the keyboard's auto-repeat. Some caches cannot be recycled:
// the shell opens its window about them, and the user acts there after pauses of every length
// (a click on Yes or No, Escape, Alt+Y or Alt+N, Tab, Enter, Space, Right, Up, or a letter). A
// window may give up the keyboard to the console for a while, the user typing there, and get it
// back; ask again in a second window after a Yes; or linger after its answer, taking the keys
// typed meanwhile. The other requests take 0 to 3 s.
//
// The oracle knows nothing of the program's code. It reads the model's own account of where each
// press went, what each window was given and did, and what became of each cache, and the
// program's echoes, lines and requests:
// - every key pressed at the console answers the next question, once, in order;
// - nothing typed as an answer answers the shell's window;
// - no cache is asked for without its own y, and every y is asked for, or its keyboard was busy
//   (a key down, with no gap of 0.3 s) for the whole 5 s bound;
// - the line after a y says what the model did: nothing when the cache reached the Recycle Bin,
//   deleted for good when the model deleted it, cancelled when its window was answered No (the
//   hedged line when a click or Alt+Y was taken besides), stopped after a Yes when the second
//   window was answered No;
// - no press is taken by a window before the window has been still a second (no activation, no
//   key event), and every deliberate act after such a second is taken, until the window has its
//   answer; every press a window dropped beeps;
// - no cache is deleted for good but by a click on Yes or Alt+Y: never Enter or Space.
// A model that gives up (a window that takes nothing) fails the run like any other fault.
#pragma once

#include "FakePlatform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Timeline {

// A source of choices: Pick(n) is a number from 0 to n - 1.
using Pick = std::function<std::uint32_t(std::uint32_t)>;

// Resets the fake system and sets a random timeline on it; with its edges (see GenerateEdges in
// Timeline.cpp), or, for the seeds named in the tests, as those timelines were before the edges.
void Generate(const Pick& pick, bool withEdges = true);

// Runs the program on the timeline set and checks it: an empty string when the run did what it
// must, else what it did wrong, with the timeline and the run's transcript.
std::string RunAndCheck();

// The timeline of the fake system, one line a stroke and a window answer, to read a failure by.
std::string Describe();

// The edges of the generator that the last run reached, by name (see Generate), each once.
std::vector<std::string> EdgesReached();

} // namespace Timeline
