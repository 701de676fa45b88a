// The fake's shell: the folders and the string table, the Recycle Bin's count, and the requests
// to the shell, each answered as a test says: at once, or through a window of the shell's that the
// user's acts answer on the keyboard model's clock, with the keys typed around its return.
#include "FakeModel.h"

#include <algorithm>
#include <stdexcept>

namespace Fake {

namespace {

using Event = ModelState::Event;

// The console gets a focus record, if this call's windows send them, as a window takes the
// keyboard or gives it back: in order with the key records, as late as they are.
void FocusRecord() {
  if (!Sys.Model.FocusRecords)
    return;
  ++Sys.FocusRecordsSent;
  const Platform::InputRecord focus = OtherEvent(Platform::EventType::Focus);
  if (Sys.RecordDelayMs == 0)
    Sys.Arrived.push_back(focus);
  else
    Sys.Model.Events.insert(
        {Sys.Clock + Sys.RecordDelayMs, {ModelState::Event::Kind::Record, 0, focus}});
}

// The window goes, and the console has the keyboard again.
void WindowGoes() {
  ModelState& model = Sys.Model;
  if (!model.WindowOpen)
    return;
  model.WindowOpen = false;
  model.WindowAnswered = false;
  const bool hadKeyboard = !model.WindowAway;
  model.WindowAway = false;
  Sys.Windows.back().GoneAt = Sys.Clock;
  if (hadKeyboard)
    FocusRecord();
}

void Answer(char answer, std::size_t by) {
  ModelState& model = Sys.Model;
  model.WindowAnswered = true;
  // The key that answered sticks, as Wine keeps it, if the call says so. Only a key the user
  // never presses again: its next press, its release unseen, would look like its auto-repeat to
  // the console and to the key state alike, and nothing could tell the two apart.
  if (by < Sys.Strokes.size() && Sys.Strokes[by].Over == Stroke::Button::None &&
      Sys.Model.AnswerKeySticks) {
    const Stroke& key = Sys.Strokes[by];
    const bool pressedAgain =
        std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Stroke& other) {
          return &other != &key && other.VirtualKey == key.VirtualKey && other.DownAt >= key.DownAt;
        });
    if (!pressedAgain)
      Sys.Strokes[by].StuckAfterRelease = true;
  }
  WindowRecord& window = Sys.Windows.back();
  window.Answer = answer;
  window.AnsweredBy = static_cast<int>(by);
  window.ClosedAt = Sys.Clock;
  // A window that lingers keeps the keyboard until the next window or the call's return.
  if (!model.Lingers)
    WindowGoes();
}

} // namespace

bool WindowHasKeyboard() {
  return Sys.Model.WindowOpen && !Sys.Model.WindowAway;
}

void WindowAway(int window) {
  ModelState& model = Sys.Model;
  if (!model.WindowOpen || model.WindowAnswered || model.WindowAway ||
      window != static_cast<int>(Sys.Windows.size()))
    return;
  model.WindowAway = true;
  model.Armed = Stroke::Button::None; // a button held as it goes is released elsewhere
  model.SpaceArmed = false;
  FocusRecord();
}

void WindowBack(int window) {
  ModelState& model = Sys.Model;
  if (!model.WindowOpen || model.WindowAnswered || !model.WindowAway ||
      window != static_cast<int>(Sys.Windows.size()))
    return;
  model.WindowAway = false;
  FocusRecord();
  const Platform::ShellWindowEvent activated{Platform::ShellWindowEvent::Kind::Activated, 0, false,
                                             Sys.Clock};
  Sys.Seen.push_back({window, activated, 0});
  model.Filter(model.Context, activated);
}

// What the shell's window does with an event that its guard let through, as Wine's confirmation
// does: Yes has the focus when it opens; Tab moves the focus between the two buttons (the arrow
// keys do not); Enter presses the focused one, Space does as it comes up; Escape means No; Y and N,
// with Alt or without, press their buttons; a button clicked acts as the mouse comes up over it.
void WindowActs(const Stroke& stroke, Event::Kind what, std::size_t index) {
  ModelState& model = Sys.Model;
  namespace VK = Platform::VirtualKey;
  const std::uint16_t key = stroke.VirtualKey;
  if (model.WindowAnswered)
    return; // it lingers, and does nothing more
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

namespace {

// Whether a stroke of the key sticks now: the user never presses that key again (Answer).
bool KeyIsStuck(std::uint16_t virtualKey) {
  return std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Stroke& stroke) {
    return stroke.StuckAfterRelease && stroke.VirtualKey == virtualKey;
  });
}

Stroke ActStroke(const WindowAct& act, std::uint64_t at) {
  if (act.What == WindowAct::Kind::Typed)
    return KeyStroke(static_cast<char16_t>(act.VirtualKey), at, act.HoldMs);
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

// The shell's window, from its opening until it is answered; the user's acts in it (first: the
// call's first window, which may give up the keyboard for a while, or go by itself), then, once
// they are done, a patient click on No every 1.5 s until one is taken.
void RunWindow(const ShellAnswer& answer, const std::vector<WindowAct>& windowActs, bool first) {
  ModelState& model = Sys.Model;
  WindowGoes(); // the one before, if it lingers
  model.WindowOpen = true;
  FocusRecord();
  model.FocusOnYes = true;
  model.Armed = Stroke::Button::None;
  model.SpaceArmed = false;
  Sys.Windows.push_back({Sys.ShellCalls, Sys.Clock, 0, 0, -1, false});
  const int window = static_cast<int>(Sys.Windows.size());
  const Platform::ShellWindowEvent activated{Platform::ShellWindowEvent::Kind::Activated, 0, false,
                                             Sys.Clock};
  Sys.Seen.push_back({window, activated, 0});
  model.Filter(model.Context, activated);
  std::vector<std::size_t> acts;
  if (first && answer.AwayAfterMs != 0) {
    // Scheduled before the acts: a click back comes after the activation it brings.
    const std::uint64_t awayAt = Sys.Clock + answer.AwayAfterMs;
    const std::uint64_t backAt = awayAt + answer.AwayForMs;
    model.Events.insert({awayAt, {ModelState::Event::Kind::Away, std::size_t(window)}});
    model.Events.insert({backAt, {ModelState::Event::Kind::Back, std::size_t(window)}});
    if (answer.BackByClick) {
      WindowAct click;
      click.What = WindowAct::Kind::ClickNo;
      click.AfterMs = answer.AwayAfterMs + answer.AwayForMs;
      Stroke stroke = ActStroke(click, backAt);
      if (!HeldByAnotherStroke(stroke))
        acts.push_back(AddStroke(stroke));
    }
  }
  for (const WindowAct& act : windowActs) {
    // A key goes down only while it is up: an act on a key that another stroke holds then is
    // not done.
    const Stroke stroke = ActStroke(act, Sys.Clock + act.AfterMs);
    const bool overlaps = HeldByAnotherStroke(stroke);
    if (!overlaps && !KeyIsStuck(stroke.VirtualKey))
      acts.push_back(AddStroke(stroke));
  }
  std::uint64_t actsEnd = Sys.Clock;
  for (std::size_t index : acts)
    actsEnd = std::max(actsEnd, Sys.Strokes[index].UpAt);
  const std::uint64_t closesItselfAt =
      first && answer.ClosesItselfAfterMs != 0 ? Sys.Clock + answer.ClosesItselfAfterMs : Never;
  for (int patience = 0; model.WindowOpen && !model.WindowAnswered; ++patience) {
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
    using Kind = ModelState::Event::Kind;
    if (event->second.What == Kind::Away || event->second.What == Kind::Back) {
      event = model.Events.erase(event);
      continue;
    }
    if (event->second.What == Kind::Record) {
      ++event;
      continue;
    }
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
void TypeAroundReturn(const ShellAnswer& answer, std::uint64_t returnsAt, bool windowed) {
  for (const ShellAnswer::KeyAroundReturn& key : answer.KeysAroundReturn) {
    const std::int64_t at = static_cast<std::int64_t>(returnsAt) + key.OffsetMs;
    Stroke stroke = KeyStroke(key.Char,
                              static_cast<std::uint64_t>(std::max<std::int64_t>(
                                  at, static_cast<std::int64_t>(Sys.Clock) + 1)),
                              key.HoldMs);
    // A key released in a window of the call (its press went to the console, or to an earlier
    // window) is one whose state Wine may go on reporting down: a press of it lost as the window
    // goes could not be told from that, so none is.
    const bool releasedInTheWindow =
        windowed && std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Stroke& other) {
          if (other.VirtualKey != stroke.VirtualKey || other.UpWent != Stroke::Went::Window ||
              Sys.Windows[static_cast<std::size_t>(other.UpWindow - 1)].Call != Sys.ShellCalls)
            return false;
          const bool pressedThere =
              other.DownWent == Stroke::Went::Window && other.Window == other.UpWindow;
          return !pressedThere;
        });
    // Nor can the order of a press whose records were lost be told from that of another press
    // whose records had come by the call's return: a press is lost only as the last one before
    // the return, with none other within 150 ms before it, nor between it and the return. A press
    // after the return has its records come after it, and is told apart.
    const bool anotherNear =
        std::any_of(Sys.Strokes.begin(), Sys.Strokes.end(), [&](const Stroke& other) {
          return other.DownAt + 150 > stroke.DownAt && other.DownAt <= returnsAt;
        });
    if (key.Lost && !releasedInTheWindow && !anotherNear)
      stroke.LostUntil = returnsAt;
    const bool overlaps = HeldByAnotherStroke(stroke);
    if (!overlaps && !KeyIsStuck(stroke.VirtualKey))
      AddStroke(stroke);
  }
}

} // namespace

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
  if (!Sys.RecycleBinReadable || ++Sys.BinCountLooks == Sys.FailingBinCountLook)
    return false;
  *items = Sys.RecycleBinItems;
  return true;
}

bool RecycleBinItemsFrom(std::u16string_view path, std::uint64_t* items) {
  if (!Sys.RecycleBinFolderReadable || ++Sys.BinFolderLooks == Sys.FailingBinFolderLook)
    return false;
  *items =
      static_cast<std::uint64_t>(std::count(Sys.RecycleBin.begin(), Sys.RecycleBin.end(), path));
  return true;
}

namespace {

// A folder reaches the Recycle Bin: its count and its folder.
void Recycle(const std::u16string& path) {
  ++Sys.RecycleBinItems;
  Sys.RecycleBin.push_back(path);
}

// What other programs and the bin itself do to the bin during a call.
void MeanwhileInTheBin(const Fake::ShellAnswer& answer) {
  for (unsigned i = 0; i < answer.OthersRecycle; ++i)
    Recycle(u"D:\\Elsewhere\\item" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)));
  for (unsigned i = 0; i < answer.BinDrops && !Sys.RecycleBin.empty(); ++i) {
    --Sys.RecycleBinItems;
    Sys.RecycleBin.erase(Sys.RecycleBin.begin());
  }
}

} // namespace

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
                                Sys.Clock, filter, context});
  Sys.Transcript.push_back("recycle " + Fake::Narrow(from.substr(0, from.find(u'\0'))));
  Sys.TranscriptAt.push_back(Sys.Clock);
  Fake::AdvanceTo(Sys.Clock);
  Sys.Model.Filter = filter;
  Sys.Model.Context = context;
  ShellCallResult result;
  result.Result = answer.Result;
  operation->AnyOperationsAborted = answer.Aborted;
  Sys.Model.AnswerKeySticks = answer.AnswerKeySticks;
  Sys.Model.FocusRecords = answer.FocusRecords;
  Sys.Model.Lingers = answer.Lingers;
  if (answer.ShowsWindow) {
    Fake::AdvanceTo(Sys.Clock + answer.WindowOpensAfterMs);
    Fake::RunWindow(answer, answer.Acts, true);
    const bool done = Sys.Windows.back().Answer == 'D';
    bool yes = Sys.Windows.back().Answer == 'Y' || done;
    const std::u16string path = from.substr(0, from.find(u'\0'));
    if (yes && !done && answer.AsksTwice) {
      Fake::AdvanceTo(Sys.Clock + answer.SecondOpensAfterMs);
      Fake::RunWindow(answer, answer.SecondActs, false);
      yes = Sys.Windows.back().Answer == 'Y';
      if (!yes)
        Sys.PartlyDeletedForGood.push_back(path);
    }
    operation->AnyOperationsAborted = !yes || answer.AbortsAfterYes;
    result.Result = yes ? answer.Result : 0;
    if (yes && (answer.WindowRecycles || done))
      Recycle(path);
    else if (yes)
      Sys.DeletedForGood.push_back(path);
    const std::uint64_t returnsAt = Sys.Clock + (yes ? answer.TakesMs : 0) + answer.ClosesAfterMs;
    Fake::TypeAroundReturn(answer, returnsAt, true);
    Fake::AdvanceTo(returnsAt);
    Fake::WindowGoes(); // one that lingers goes as the call returns
  } else {
    Fake::TypeAroundReturn(answer, Sys.Clock + answer.TakesMs, false);
    Fake::AdvanceTo(Sys.Clock + answer.TakesMs);
    if (answer.Result == 0 && !answer.Aborted)
      Recycle(from.substr(0, from.find(u'\0')));
  }
  MeanwhileInTheBin(answer);
  Sys.Model.Filter = nullptr;
  Sys.Model.Context = nullptr;
  result.Interrupted = answer.Interrupted;
  return result;
}

} // namespace Platform
