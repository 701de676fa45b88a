// The fake system behind the platform seam: state the tests set, and records of what was asked.
#include "FakePlatform.h"

#include "Console.h"
#include "KelvaneTempClear.h"
#include "ResourceIds.h"
#include "Runtime.h"
#include "ShellWindowRule.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace Fake {

System Sys;

namespace {

Platform::Handle const InputHandle = reinterpret_cast<Platform::Handle>(0x11);
Platform::Handle const OutputHandle = reinterpret_cast<Platform::Handle>(0x22);
Platform::Handle const ErrorHandle = reinterpret_cast<Platform::Handle>(0x33);
Platform::Handle const BadHandle = reinterpret_cast<Platform::Handle>(-1);

Stream* StreamOf(Platform::Handle handle) {
  if (handle == InputHandle)
    return &Sys.Input;
  if (handle == OutputHandle)
    return &Sys.Output;
  if (handle == ErrorHandle)
    return &Sys.Error;
  return nullptr;
}

// A call on a handle that is not what it needs: fails like Win32 does, with ERROR_INVALID_HANDLE.
bool FailInvalidHandle() {
  Sys.LastError = 6;
  return false;
}

} // namespace

std::string Narrow(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text)
    bytes += c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
}

std::size_t UnsteppedRecords() {
  std::size_t readAhead = 0;
  for (const KeyRules::QueuedInput& entry : Console::State.Keyboard.ReadAhead)
    readAhead += entry.IsMark ? 0 : 1;
  return Sys.TypedAhead.size() + Sys.Keys.size() + Sys.Arrived.size() + readAhead;
}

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

void Answer(char answer, std::size_t by) {
  ModelState& model = Sys.Model;
  model.WindowOpen = false;
  WindowRecord& window = Sys.Windows.back();
  window.Answer = answer;
  window.AnsweredBy = static_cast<int>(by);
  window.ClosedAt = Sys.Clock;
}

// What the shell's window does with an event that its guard let through, as Wine's confirmation
// does: Yes has the focus when it opens; Tab moves the focus between the two buttons (the arrow
// keys do not); Enter presses the focused one, Space does as it comes up; Escape means No; Y and N,
// with Alt or without, press their buttons; a button clicked acts as the mouse comes up over it.
void WindowActs(const Stroke& stroke, Event::Kind what, std::size_t index) {
  ModelState& model = Sys.Model;
  namespace VK = Platform::VirtualKey;
  const std::uint16_t key = stroke.VirtualKey;
  if (stroke.Over != Stroke::Button::None) {
    if (what == Event::Kind::Down)
      model.Armed = stroke.Over;
    else if (what == Event::Kind::Up && model.Armed == stroke.Over)
      Answer(stroke.Over == Stroke::Button::Yes ? 'Y' : 'N', index);
    return;
  }
  if (what == Event::Kind::Up) {
    if (key == VK::Space && model.SpaceArmed)
      Answer(model.FocusOnYes ? 'Y' : 'N', index);
    return;
  }
  if (what != Event::Kind::Down)
    return; // a repeat
  switch (key) {
  case VK::Tab: // Wine's confirmation moves its focus on Tab only, not on the arrow keys
    model.FocusOnYes = !model.FocusOnYes;
    if (stroke.Act)
      Sys.Windows.back().FocusMoved = true;
    break;
  case VK::Return:
    Answer(model.FocusOnYes ? 'Y' : 'N', index);
    break;
  case VK::Escape:
    Answer('N', index);
    break;
  case 'Y':
    Answer('Y', index);
    break;
  case 'N':
    Answer('N', index);
    break;
  case VK::Space:
    model.SpaceArmed = true;
    break;
  default:
    break;
  }
}

// One physical event, to whatever has the keyboard now.
void Deliver(const Event& event) {
  ModelState& model = Sys.Model;
  if (event.What == Event::Kind::Record) {
    Sys.Arrived.push_back(event.Record);
    return;
  }
  Stroke& stroke = Sys.Strokes[event.Stroke];
  const bool button = stroke.Over != Stroke::Button::None;
  // An act in the window that would begin as the window goes is not done: the user sees it go.
  if (stroke.Act && event.What == Event::Kind::Down && !model.WindowOpen)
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

  if (event.What == Event::Kind::Down) {
    stroke.DownWent = model.WindowOpen ? Stroke::Went::Window : Stroke::Went::Console;
    stroke.Window = model.WindowOpen ? static_cast<int>(Sys.Windows.size()) : 0;
  }
  if (!model.WindowOpen) {
    if (button || Sys.Clock < stroke.LostUntil)
      return; // a click outside any window of the program's, or a key lost on its way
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
  seen.Alt = (stroke.State & (Platform::ControlKey::LeftAlt | Platform::ControlKey::RightAlt)) != 0;
  seen.ConsoleRecords =
      static_cast<std::uint32_t>(Sys.TypedAhead.size() + Sys.Keys.size() + Sys.Arrived.size());
  const Platform::ShellInputVerdict verdict = model.Filter(model.Context, seen);
  if (event.What == Event::Kind::Down) {
    stroke.Taken = verdict.Take;
    stroke.Beeped = verdict.Beep;
  }
  if (verdict.Take)
    WindowActs(stroke, event.What, event.Stroke);
}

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

Stroke ActStroke(const WindowAct& act, std::uint64_t at) {
  Stroke stroke;
  stroke.Act = true;
  stroke.DownAt = at;
  stroke.UpAt = at + act.HoldMs;
  stroke.State = act.State;
  if (act.What == WindowAct::Kind::Key) {
    stroke.VirtualKey = act.VirtualKey;
  } else {
    stroke.VirtualKey = Platform::VirtualKey::LButton;
    stroke.Over = act.What == WindowAct::Kind::ClickYes ? Stroke::Button::Yes : Stroke::Button::No;
  }
  return stroke;
}

// The shell's window, from its opening until it is answered; the user's acts in it, then, once
// they are done, a patient click on No every 1.5 s until one is taken.
void RunWindow(const ShellAnswer& answer) {
  ModelState& model = Sys.Model;
  model.WindowOpen = true;
  model.FocusOnYes = true;
  model.Armed = Stroke::Button::None;
  model.SpaceArmed = false;
  Sys.Windows.push_back({Sys.ShellCalls, Sys.Clock, 0, 0, -1, false});
  model.Filter(model.Context, {Platform::ShellWindowEvent::Kind::Activated, 0, false, Sys.Clock});
  std::vector<std::size_t> acts;
  for (const WindowAct& act : answer.Acts) {
    // A key goes down only while it is up: an act on a key that another stroke holds then is
    // not done.
    const Stroke stroke = ActStroke(act, Sys.Clock + act.AfterMs);
    const bool overlaps = HeldByAnotherStroke(stroke);
    if (!overlaps)
      acts.push_back(AddStroke(stroke));
  }
  std::uint64_t actsEnd = Sys.Clock;
  for (std::size_t index : acts)
    actsEnd = std::max(actsEnd, Sys.Strokes[index].UpAt);
  const std::uint64_t closesItselfAt =
      answer.ClosesItselfAfterMs != 0 ? Sys.Clock + answer.ClosesItselfAfterMs : Never;
  for (int patience = 0; model.WindowOpen; ++patience) {
    if (patience > 1000)
      throw std::logic_error("the shell's window took no click on No in 1000 tries");
    const std::uint64_t next = NextEventAt();
    if (closesItselfAt != Never) {
      // A window that asks nothing goes when its work is done, and the call succeeds; nobody
      // clicks it but the acts.
      if (closesItselfAt <= next) {
        AdvanceTo(closesItselfAt);
        Answer('D', static_cast<std::size_t>(-1));
        break;
      }
      AdvanceTo(next);
      continue;
    }
    if (next <= actsEnd || (next != Never && next < actsEnd + 1500)) {
      AdvanceTo(next);
      continue;
    }
    WindowAct click;
    click.What = WindowAct::Kind::ClickNo;
    actsEnd = std::max(Sys.Clock, actsEnd) + 1500;
    acts.push_back(AddStroke(ActStroke(click, actsEnd)));
    actsEnd += click.HoldMs;
  }
  // The acts not begun yet are not done.
  for (auto event = model.Events.begin(); event != model.Events.end();) {
    Stroke& stroke = Sys.Strokes[event->second.Stroke];
    if (stroke.Act && stroke.DownWent == Stroke::Went::NotYet) {
      stroke.Skipped = true; // the key never goes down
      event = model.Events.erase(event);
    } else
      ++event;
  }
}

// The keys typed for the next question around the moment the call returns; one whose key is
// down then already is not typed.
void TypeAroundReturn(const ShellAnswer& answer, std::uint64_t returnsAt) {
  for (const ShellAnswer::KeyAroundReturn& key : answer.KeysAroundReturn) {
    const std::int64_t at = static_cast<std::int64_t>(returnsAt) + key.OffsetMs;
    Stroke stroke = KeyStroke(key.Char,
                              static_cast<std::uint64_t>(std::max<std::int64_t>(
                                  at, static_cast<std::int64_t>(Sys.Clock) + 1)),
                              key.HoldMs);
    // A key whose press went to the console and whose release went to the window is one whose
    // state Wine may go on reporting down: a press of it lost as the window goes could not be
    // told from that, so none is.
    const WindowRecord& window = Sys.Windows.back();
    const bool releasedInTheWindow =
        std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Stroke& other) {
          return other.VirtualKey == stroke.VirtualKey && other.DownWent == Stroke::Went::Console &&
                 other.UpAt >= window.OpenedAt && other.UpAt <= window.ClosedAt;
        });
    // Nor can the order of a press whose records were lost be told from that of another press made
    // after it: a press is lost only as the last one before the call returns, with none other
    // within 150 ms of it, or of the return.
    const std::uint64_t until = std::max(returnsAt, stroke.DownAt) + 150;
    const bool anotherNear =
        std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Stroke& other) {
          return other.DownAt + 150 > stroke.DownAt && other.DownAt < until;
        });
    if (key.Lost && !releasedInTheWindow && !anotherNear)
      stroke.LostUntil = returnsAt;
    const bool overlaps = HeldByAnotherStroke(stroke);
    if (!overlaps)
      AddStroke(stroke);
  }
}

} // namespace

std::string Visible(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else if (c == '\0')
      text += "\\0";
    else
      text += c;
  }
  return text;
}

void Reset() {
  // Copied from a fresh system kept for it, not from a temporary: the copy of a temporary draws a
  // false warning at -O2 that the model's multimap may be used uninitialized.
  static const System Fresh;
  Sys = Fresh;
  const unsigned folderIds[] = {IDS_FOLDER_TEMPORARY_DREAMS, IDS_FOLDER_PORTRAIT_CACHE,
                                IDS_FOLDER_TEMPORARY_FILES,  IDS_FOLDER_DYNAMIC_AVATARS,
                                IDS_FOLDER_PERMANENT_MAPS,   IDS_FOLDER_TEMPORARY_PATCHES};
  Sys.Strings = {{IDS_VENDOR_PATH, VendorPath}};
  for (std::size_t i = 0; i < FolderNames.size(); ++i)
    Sys.Strings[folderIds[i]] = FolderNames[i];
  Runtime::State = Runtime::RuntimeState{};
  Console::State = Console::ConsoleState{};
  KelvaneTempClear::DataFolder.clear();
}

int RunProgram() {
  return RunUntilEnd([] { KelvaneTempClear::ProgramMain(); });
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

std::vector<std::u16string> RecycledFolderNames() {
  const std::u16string prefix = Sys.FolderPathText + VendorPath;
  std::vector<std::u16string> names;
  for (const RecordedFileOperation& operation : Sys.FileOperations) {
    std::u16string path = operation.From.substr(0, operation.From.find(u'\0'));
    if (path.compare(0, prefix.size(), prefix) == 0)
      path.erase(0, prefix.size());
    names.push_back(path);
  }
  return names;
}

} // namespace Fake

namespace Platform {

using Fake::Sys;

Handle StandardHandle(StandardStream stream) {
  Fake::Stream& target = stream == StandardStream::Input    ? Sys.Input
                         : stream == StandardStream::Output ? Sys.Output
                                                            : Sys.Error;
  if (target.Kind == Fake::StreamKind::None) {
    Sys.LastError = 6;
    return Fake::BadHandle;
  }
  return stream == StandardStream::Input    ? Fake::InputHandle
         : stream == StandardStream::Output ? Fake::OutputHandle
                                            : Fake::ErrorHandle;
}

Handle InvalidHandle() {
  return Fake::BadHandle;
}

std::uint32_t LastError() {
  return Sys.LastError;
}

bool IsCharacterDevice(Handle handle) {
  Fake::Stream* stream = Fake::StreamOf(handle);
  return stream != nullptr &&
         (stream->Kind == Fake::StreamKind::Console || stream->Kind == Fake::StreamKind::NulDevice);
}

bool WriteBytes(Handle handle, const char* data, std::size_t size) {
  Fake::Stream* stream = Fake::StreamOf(handle);
  if (stream == nullptr)
    return Fake::FailInvalidHandle();
  if (++stream->WriteCalls == stream->FailingWrite) {
    Sys.LastError = stream->WriteError;
    return false;
  }
  if (stream->Kind == Fake::StreamKind::NulDevice)
    return true;
  std::string bytes(data, size);
  stream->Written += bytes;
  stream->Writes.push_back(bytes);
  Sys.Transcript.push_back((stream == &Sys.Error ? "err " : "out ") + Fake::Visible(bytes));
  return true;
}

// Latin-1 stands in for the ANSI code page, ASCII for the OEM one. As in Windows' conversion, a
// character the page lacks becomes one '?', a surrogate pair included.
std::string ToAnsiCodePage(std::u16string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    bytes += c < 0x100 ? static_cast<char>(c) : '?';
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;
  }
  return bytes;
}

// The OEM page (437 or 850) puts 'é' at 0x82, where the ANSI page has it at 0xE9: a test that
// uses it tells the two conversions apart.
std::string ToOemCodePage(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text)
    bytes += c == u'\u00E9' ? '\x82' : c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
}

bool ScreenBufferAttributes(Handle output, std::uint16_t* attributes) {
  if (output != Fake::OutputHandle || Sys.Output.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  *attributes = Sys.ScreenAttributes;
  return true;
}

bool SetTextAttribute(Handle output, std::uint16_t attribute) {
  char entry[16];
  std::snprintf(entry, sizeof(entry), "attr 0x%02X", attribute);
  Sys.Transcript.push_back(entry);
  Sys.Attributes.push_back(attribute);
  return output == Fake::OutputHandle && Sys.Output.Kind == Fake::StreamKind::Console;
}

bool GetInputMode(Handle input, std::uint32_t* mode) {
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  *mode = Sys.InputMode;
  return true;
}

bool SetInputMode(Handle input, std::uint32_t mode) {
  Sys.InputModesSet.push_back(mode);
  if (input != Fake::InputHandle || Sys.Input.Kind != Fake::StreamKind::Console)
    return Fake::FailInvalidHandle();
  Sys.InputMode = mode;
  return true;
}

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
           return !stroke.Skipped && down(stroke.VirtualKey, stroke.DownAt, stroke.UpAt);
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

bool FolderPath(char16_t* buffer, int folder) {
  Sys.FolderBufferWasClear =
      std::all_of(buffer, buffer + FolderPathBufferSize, [](char16_t c) { return c == 0; });
  if (folder != FolderCommonAppData)
    return false;
  // Like Wine, the fake may write a path and still report failure.
  std::size_t length = std::min(Sys.FolderPathText.size(), FolderPathBufferSize);
  std::copy_n(Sys.FolderPathText.begin(), length, buffer);
  return Sys.FolderPathSucceeds;
}

std::u16string LoadResourceString(unsigned id) {
  auto found = Sys.Strings.find(id);
  return found == Sys.Strings.end() ? std::u16string() : found->second;
}

bool FolderIsMissing(std::u16string_view path) {
  if (Sys.UnreadableFolders.count(std::u16string(path)) != 0) {
    Sys.LastError = Sys.UnreadableFolders[std::u16string(path)];
    return false;
  }
  const auto gone = Sys.FolderGoneAt.find(std::u16string(path));
  if (gone != Sys.FolderGoneAt.end() && Sys.Clock >= gone->second)
    return true;
  return std::find(Sys.MissingFolders.begin(), Sys.MissingFolders.end(), path) !=
         Sys.MissingFolders.end();
}

bool RecycleBinItems(std::u16string_view, std::uint64_t* items) {
  if (!Sys.RecycleBinReadable)
    return false;
  *items = Sys.RecycleBinItems;
  return true;
}

ShellCallResult RunShellFileOperation(ShellFileOperation* operation, ShellInputFilter filter,
                                      void* context) {
  const auto found = Sys.ShellAnswers.find(++Sys.ShellCalls);
  Fake::ShellAnswer answer = found == Sys.ShellAnswers.end() ? Fake::ShellAnswer{} : found->second;
  if (found == Sys.ShellAnswers.end() && operation->From != nullptr) {
    const std::u16string path(operation->From);
    const auto byFolder = Sys.ShellAnswersByFolder.find(path.substr(path.rfind(u'\\') + 1));
    if (byFolder != Sys.ShellAnswersByFolder.end())
      answer = byFolder->second;
  }
  if (answer.GuardError != 0) {
    ShellCallResult unguarded;
    unguarded.Guarded = false;
    unguarded.GuardError = answer.GuardError;
    return unguarded;
  }
  // Copy the source list up to and including the NUL that ends it.
  std::u16string from;
  if (operation->From != nullptr) {
    for (const char16_t* p = operation->From;; ++p) {
      from += *p;
      if (*p == u'\0' && from.size() >= 2 && from[from.size() - 2] == u'\0')
        break;
    }
  }
  Sys.FileOperations.push_back({operation->Hwnd, operation->Func, from, operation->To == nullptr,
                                operation->Flags, operation->AnyOperationsAborted,
                                operation->NameMappings, operation->ProgressTitle == nullptr,
                                Sys.Clock,
                                filter == &ShellWindowRule::FilterOf && context != nullptr});
  Sys.Transcript.push_back("recycle " + Fake::Narrow(from.substr(0, from.find(u'\0'))));
  Fake::AdvanceTo(Sys.Clock);
  Sys.Model.Filter = filter;
  Sys.Model.Context = context;
  ShellCallResult result;
  result.Result = answer.Result;
  operation->AnyOperationsAborted = answer.Aborted;
  if (answer.ShowsWindow) {
    Fake::AdvanceTo(Sys.Clock + answer.WindowOpensAfterMs);
    Fake::RunWindow(answer);
    const bool done = Sys.Windows.back().Answer == 'D';
    const bool yes = Sys.Windows.back().Answer == 'Y' || done;
    operation->AnyOperationsAborted = !yes;
    result.Result = yes ? answer.Result : 0;
    if (yes && (answer.WindowRecycles || done))
      ++Sys.RecycleBinItems;
    else if (yes)
      Sys.DeletedForGood.push_back(from.substr(0, from.find(u'\0')));
    const std::uint64_t returnsAt = Sys.Clock + (yes ? answer.TakesMs : 0) + answer.ClosesAfterMs;
    Fake::TypeAroundReturn(answer, returnsAt);
    Fake::AdvanceTo(returnsAt);
  } else {
    Fake::AdvanceTo(Sys.Clock + answer.TakesMs);
    if (answer.Result == 0 && !answer.Aborted)
      ++Sys.RecycleBinItems;
  }
  Sys.Model.Filter = nullptr;
  Sys.Model.Context = nullptr;
  result.Interrupted = answer.Interrupted;
  return result;
}

std::u16string ModuleFileName() {
  return Sys.ModulePath;
}

void EndProcess(int exitCode) {
  throw Fake::ProcessEnded{exitCode};
}

} // namespace Platform
