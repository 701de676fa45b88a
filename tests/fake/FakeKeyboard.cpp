// The fake's keyboard and console input: the strokes on the fake clock, their auto-repeat, the
// records they queue in the console (a few milliseconds behind the key state, if a test says so),
// the reads of them, the key state, and the pause that moves the clock on. While one of the
// shell's windows is open, the strokes go to it, through the guard's filter (FakeShell.cpp).
#include "FakeModel.h"

#include <algorithm>

namespace Fake {

Stroke KeyStroke(char16_t c, std::uint64_t downAt, std::uint64_t holdMs) {
  Stroke stroke;
  stroke.Char = c;
  stroke.DownAt = downAt;
  stroke.UpAt = downAt + holdMs;
  if (c >= u'a' && c <= u'z') {
    stroke.VirtualKey = static_cast<std::uint16_t>(c - u'a' + u'A');
  } else if (c >= u'A' && c <= u'Z') {
    stroke.VirtualKey = c;
    stroke.State = Platform::ControlKey::Shift;
  } else if ((c >= u'0' && c <= u'9') || c == u' ') {
    stroke.VirtualKey = c;
  } else {
    constexpr struct {
      char16_t Char;
      std::uint16_t VirtualKey;
    } Punctuation[] = {
        {u',', Platform::VirtualKey::OemComma}, {u'.', Platform::VirtualKey::OemPeriod},
        {u'-', Platform::VirtualKey::OemMinus}, {u';', Platform::VirtualKey::Oem1},
        {u'/', Platform::VirtualKey::Oem2},     {u'\'', Platform::VirtualKey::Oem7}};
    for (const auto& key : Punctuation)
      if (key.Char == c)
        stroke.VirtualKey = key.VirtualKey;
  }
  return stroke;
}

void Type(std::u16string_view text, std::uint64_t startAt, std::uint64_t everyMs,
          std::uint64_t holdMs) {
  for (std::size_t i = 0; i < text.size(); ++i)
    Sys.Strokes.push_back(KeyStroke(text[i], startAt + i * everyMs, holdMs));
}

namespace {

using Event = ModelState::Event;

void Schedule(std::uint64_t at, Event::Kind what, std::size_t stroke) {
  Sys.Model.Events.insert({at, {what, stroke}});
}

void ScheduleStroke(std::size_t index) {
  Schedule(Sys.Strokes[index].DownAt, Event::Kind::Down, index);
  if (Sys.Strokes[index].UpAt != Never)
    Schedule(Sys.Strokes[index].UpAt, Event::Kind::Up, index);
}

// The strokes a test set go on the timeline at the first look at the world.
void Start() {
  if (Sys.Model.Started)
    return;
  Sys.Model.Started = true;
  for (std::size_t i = 0; i < Sys.Strokes.size(); ++i)
    ScheduleStroke(i);
}

// One physical event, to whatever has the keyboard now.
void Deliver(const Event& event) {
  ModelState& model = Sys.Model;
  if (event.What == Event::Kind::Record) {
    Sys.Arrived.push_back(event.Record);
    return;
  }
  if (event.What == Event::Kind::Away || event.What == Event::Kind::Back) {
    const int window = static_cast<int>(event.Stroke);
    event.What == Event::Kind::Away ? WindowAway(window) : WindowBack(window);
    return;
  }
  Stroke& stroke = Sys.Strokes[event.Stroke];
  const bool button = stroke.Over != Stroke::Button::None;
  // An act in the window that would begin as the window goes, or while it has given up the
  // keyboard, or once it has its answer, is not done: the user sees it.
  const bool toWindow = WindowHasKeyboard();
  if (stroke.Act && event.What == Event::Kind::Down && (!toWindow || model.WindowAnswered))
    stroke.Skipped = true;
  if (stroke.Skipped)
    return;
  if (event.What == Event::Kind::Repeat &&
      (model.Repeating != static_cast<int>(event.Stroke) || Sys.Clock >= stroke.UpAt))
    return; // another key went down since, or this one came up
  if (!button && event.What == Event::Kind::Down) {
    model.Repeating = static_cast<int>(event.Stroke);
    if (stroke.UpAt == Never || stroke.DownAt + Sys.RepeatDelayMs < stroke.UpAt)
      Schedule(stroke.DownAt + Sys.RepeatDelayMs, Event::Kind::Repeat, event.Stroke);
  }
  if (event.What == Event::Kind::Repeat &&
      (stroke.UpAt == Never || Sys.Clock + Sys.RepeatIntervalMs < stroke.UpAt))
    Schedule(Sys.Clock + Sys.RepeatIntervalMs, Event::Kind::Repeat, event.Stroke);
  if (event.What == Event::Kind::Up && model.Repeating == static_cast<int>(event.Stroke))
    model.Repeating = -1;

  const Stroke::Went went = toWindow ? Stroke::Went::Window : Stroke::Went::Console;
  const int window = toWindow ? static_cast<int>(Sys.Windows.size()) : 0;
  if (event.What == Event::Kind::Down) {
    stroke.DownWent = went;
    stroke.Window = window;
  } else if (event.What == Event::Kind::Up) {
    stroke.UpWent = went;
    stroke.UpWindow = window;
    // A release that reaches a window of Wine's (one that lingers, or the next) is one Wine sees.
    if (toWindow)
      stroke.StuckAfterRelease = false;
  }
  if (!toWindow) {
    if (button || Sys.Clock < stroke.LostUntil)
      return; // a click outside any window of the program's, or a key lost on its way
    if (event.What == Event::Kind::Up && stroke.StuckAfterRelease)
      return; // a release Wine never sees: the key stays down for it
    Platform::InputRecord record = Fake::KeyDown(stroke.Char, stroke.VirtualKey, stroke.State);
    record.KeyDown = event.What != Event::Kind::Up;
    if (Sys.RecordDelayMs == 0)
      Sys.Arrived.push_back(record);
    else
      Sys.Model.Events.insert(
          {Sys.Clock + Sys.RecordDelayMs, {Event::Kind::Record, event.Stroke, record}});
    return;
  }
  using Kind = Platform::ShellWindowEvent::Kind;
  Platform::ShellWindowEvent seen;
  seen.What = event.What == Event::Kind::Up ? (button ? Kind::ButtonUp : Kind::KeyUp)
                                            : (button ? Kind::ButtonDown : Kind::KeyDown);
  seen.Code = button ? Platform::VirtualKey::LButton : stroke.VirtualKey;
  seen.AutoRepeat = event.What == Event::Kind::Repeat;
  seen.At = Sys.Clock;
  seen.Alt = stroke.WithAlt();
  seen.ConsoleRecords =
      static_cast<std::uint32_t>(Sys.TypedAhead.size() + Sys.Keys.size() + Sys.Arrived.size());
  Sys.Seen.push_back({static_cast<int>(Sys.Windows.size()), seen, event.Stroke});
  const Platform::ShellInputVerdict verdict = model.Filter(model.Context, seen);
  if (event.What == Event::Kind::Down) {
    stroke.Taken = verdict.Take;
    stroke.Beeped = verdict.Beep;
  }
  if (verdict.Take)
    WindowActs(stroke, event.What, event.Stroke);
}

} // namespace

// Lets the world run until the clock reads at least `to`.
void AdvanceTo(std::uint64_t to) {
  Start();
  ModelState& model = Sys.Model;
  while (!model.Events.empty() && model.Events.begin()->first <= to) {
    const auto first = model.Events.begin();
    Sys.Clock = std::max(Sys.Clock, first->first);
    const Event event = first->second;
    model.Events.erase(first);
    Deliver(event);
  }
  Sys.Clock = std::max(Sys.Clock, to);
}

// The next event's time, or Never when the timeline has ended.
std::uint64_t NextEventAt() {
  Start();
  return Sys.Model.Events.empty() ? Never : Sys.Model.Events.begin()->first;
}

// Whether a stroke of the same key is down within 10 ms of this one: a key goes down again only
// once it has come up.
bool HeldByAnotherStroke(const Stroke& stroke) {
  return std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Stroke& other) {
    return other.VirtualKey == stroke.VirtualKey && other.DownAt < stroke.UpAt + 10 &&
           stroke.DownAt < other.UpAt + 10;
  });
}

std::size_t AddStroke(const Stroke& stroke) {
  Sys.Strokes.push_back(stroke);
  ScheduleStroke(Sys.Strokes.size() - 1);
  return Sys.Strokes.size() - 1;
}

Platform::InputRecord KeyDown(char16_t character, std::uint16_t virtualKey,
                              std::uint32_t controlKeyState) {
  Platform::InputRecord record;
  record.EventType = Platform::EventType::Key;
  record.KeyDown = true;
  record.RepeatCount = 1;
  record.VirtualKeyCode = virtualKey;
  record.UnicodeChar = character;
  record.ControlKeyState = controlKeyState;
  return record;
}

Platform::InputRecord KeyUp(char16_t character, std::uint16_t virtualKey) {
  Platform::InputRecord record = KeyDown(character, virtualKey);
  record.KeyDown = false;
  return record;
}

Platform::InputRecord OtherEvent(std::uint16_t eventType) {
  Platform::InputRecord record;
  record.EventType = eventType;
  return record;
}

void Press(char16_t character, std::uint16_t virtualKey, std::uint32_t controlKeyState) {
  Sys.Keys.push_back(KeyDown(character, virtualKey, controlKeyState));
  Sys.Keys.push_back(KeyUp(character, virtualKey));
}

} // namespace Fake

namespace Platform {

using Fake::Sys;

bool ReadInputRecord(Handle input, InputRecord* record, std::uint32_t* count) {
  ++Sys.ReadCalls;
  Sys.InputModeDuringRead.push_back(Sys.InputMode);
  // Input that is not a console fails every read at once with ERROR_INVALID_HANDLE, and so does
  // a script that has run out (with ReadError). The record is left with whatever it held.
  *count = 0;
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  if (Sys.ReadCalls == Sys.FailingRead) {
    Sys.LastError = Sys.FailingReadError;
    return false;
  }
  Fake::AdvanceTo(Sys.Clock);
  if (Sys.TypedAhead.empty() && Sys.Keys.empty()) {
    // A read waits for the keyboard.
    while (Sys.Arrived.empty() && Fake::NextEventAt() != Fake::Never)
      Fake::AdvanceTo(Fake::NextEventAt());
  }
  std::deque<Platform::InputRecord>& queue = !Sys.TypedAhead.empty() ? Sys.TypedAhead
                                             : !Sys.Keys.empty()     ? Sys.Keys
                                                                     : Sys.Arrived;
  if (queue.empty()) {
    Sys.LastError = Sys.ReadError;
    return false;
  }
  *record = queue.front();
  queue.pop_front();
  *count = 1;
  return true;
}

std::uint32_t DiscardInput(Handle input) {
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return 0;
  Fake::AdvanceTo(Sys.Clock);
  auto discarded = static_cast<std::uint32_t>(Sys.TypedAhead.size() + Sys.Arrived.size());
  if (Sys.Clock < Sys.TypedAheadArrivingUntil)
    ++discarded;
  Sys.TypedAhead.clear();
  Sys.Arrived.clear();
  return discarded;
}

std::uint32_t PendingInputCount(Handle input) {
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return 0;
  Fake::AdvanceTo(Sys.Clock);
  return static_cast<std::uint32_t>(Sys.TypedAhead.size() + Sys.Keys.size() + Sys.Arrived.size());
}

bool IsKeyDown(std::uint16_t virtualKey) {
  const auto down = [&](std::uint16_t key, std::uint64_t downAt, std::uint64_t upAt) {
    return key == virtualKey && downAt <= Sys.Clock && Sys.Clock < upAt;
  };
  return std::any_of(Sys.Keyboard.begin(), Sys.Keyboard.end(),
                     [&](const Fake::KeyHold& hold) {
                       return down(hold.VirtualKey, hold.DownAt, hold.UpAt);
                     }) ||
         std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Fake::Stroke& stroke) {
           if (stroke.Skipped)
             return false;
           if (down(stroke.VirtualKey, stroke.DownAt, stroke.UpAt))
             return true;
           // A stuck key shows down until the key's next press.
           return stroke.StuckAfterRelease && stroke.VirtualKey == virtualKey &&
                  stroke.UpAt <= Sys.Clock &&
                  std::none_of(
                      Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Fake::Stroke& next) {
                        return next.VirtualKey == virtualKey && next.DownAt > stroke.DownAt &&
                               next.DownAt <= Sys.Clock && !next.Skipped;
                      });
         });
}

// The record the key typed last (the stroke of it that went down last), as it would type now.
InputRecord MadeUpKeyDown(std::uint16_t virtualKey) {
  const Fake::Stroke* last = nullptr;
  for (const Fake::Stroke& stroke : Sys.Strokes)
    if (stroke.VirtualKey == virtualKey && stroke.DownAt <= Sys.Clock &&
        (last == nullptr || stroke.DownAt >= last->DownAt))
      last = &stroke;
  ++Sys.MadeUpPresses;
  return Fake::KeyDown(last != nullptr ? last->Char : 0, virtualKey,
                       last != nullptr ? last->State : 0);
}

void Pause(std::uint32_t milliseconds) {
  const std::uint32_t tick = Sys.PauseTickMs;
  Fake::AdvanceTo(Sys.Clock + (milliseconds + tick - 1) / tick * tick);
}

std::uint64_t Now() {
  return Sys.Clock;
}

} // namespace Platform
