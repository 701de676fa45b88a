// What the fake system's models share: the handles of the standard streams, and the keyboard
// model's timeline, which the model of the shell's windows runs while a window is open and feeds
// with the user's acts. For the fake's own files only; the tests include FakePlatform.h.
#pragma once

#include "FakePlatform.h"

#include <cstddef>
#include <cstdint>

namespace Fake {

inline Platform::Handle const InputHandle = reinterpret_cast<Platform::Handle>(0x11);
inline Platform::Handle const OutputHandle = reinterpret_cast<Platform::Handle>(0x22);
inline Platform::Handle const ErrorHandle = reinterpret_cast<Platform::Handle>(0x33);
inline Platform::Handle const BadHandle = reinterpret_cast<Platform::Handle>(-1);

// The stream a handle is, or nullptr.
Stream* StreamOf(Platform::Handle handle);

// A call on a handle that is not what it needs: fails like Win32 does, with ERROR_INVALID_HANDLE.
bool FailInvalidHandle();

// Lets the world run until the clock reads at least `to`.
void AdvanceTo(std::uint64_t to);

// The time of the timeline's next event, or Never when it has ended.
std::uint64_t NextEventAt();

// Whether a stroke of the same key is down within 10 ms of this one: a key goes down again only
// once it has come up.
bool HeldByAnotherStroke(const Stroke& stroke);

// Adds a stroke to the keyboard and to the timeline; returns its index.
std::size_t AddStroke(const Stroke& stroke);

// What the open window does with one event of a stroke that its guard let through.
void WindowActs(const Stroke& stroke, ModelState::Event::Kind what, std::size_t index);

// The open window, window (counted from 1), gives up the keyboard to the console, or gets it back
// with its activation; nothing once it is answered or gone.
void WindowAway(int window);
void WindowBack(int window);

// Whether the keyboard goes to the shell's window now, not to the console.
bool WindowHasKeyboard();

} // namespace Fake
