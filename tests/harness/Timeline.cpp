// The generator of random timelines and their oracle.
#include "Timeline.h"

#include "Harness.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Timeline {

namespace {

namespace VK = Platform::VirtualKey;
using Act = Fake::WindowAct;

// A pause of every length, short ones the most often: up to 150 ms, 1.5 s or 3 s.
std::uint64_t Pause(const Pick& pick, std::uint64_t least, std::uint64_t most) {
  const std::uint64_t bounds[] = {150, 1500, most};
  const std::uint64_t bound = std::max(least + 1, bounds[pick(3)]);
  return least + pick(static_cast<std::uint32_t>(std::min(bound, most) - least + 1));
}

// What people type as answers: mostly y and n, sometimes another printable key.
constexpr char16_t Answers[] = u"yyyynnnn1 x.";

// The acts a user may do in the shell's window, one picked at random.
struct ActKind {
  Act::Kind What;
  std::uint16_t VirtualKey;
  std::uint32_t State;
};
constexpr std::uint32_t Alt = Platform::ControlKey::LeftAlt;
// clang-format off
constexpr ActKind ActKinds[] = {
    {Act::Kind::ClickYes, 0,          0},
    {Act::Kind::ClickNo,  0,          0},
    {Act::Kind::Key,      VK::Escape, 0},
    {Act::Kind::Key,      'Y',        Alt},
    {Act::Kind::Key,      'N',        Alt},
    {Act::Kind::Key,      VK::Tab,    0},
    {Act::Kind::Key,      VK::Return, 0},
    {Act::Kind::Key,      'Y',        0},
    {Act::Kind::Key,      'N',        0},
    {Act::Kind::Key,      VK::Space,  0},
    {Act::Kind::Key,      VK::Right,  0},
    {Act::Kind::Key,      VK::Up,     0},
};
// clang-format on

Act RandomAct(const Pick& pick, std::uint64_t at) {
  // Some held past the keyboard's repeat delay.
  const std::uint64_t holdMs = pick(4) == 0 ? 500 + pick(1000) : 40 + pick(120);
  const ActKind& kind = ActKinds[pick(static_cast<std::uint32_t>(std::size(ActKinds)))];
  return {kind.What, at, kind.VirtualKey, kind.State, holdMs};
}

std::string Narrow(std::u16string_view text) {
  return Fake::Narrow(text);
}

// The cache (0 to 5) a request to the shell was for.
int CacheOf(const std::u16string& from) {
  const std::u16string path = from.substr(0, from.find(u'\0'));
  for (std::size_t i = 0; i < Fake::FolderNames.size(); ++i) {
    const std::u16string& name = Fake::FolderNames[i];
    if (path.size() >= name.size() &&
        path.compare(path.size() - name.size(), name.size(), name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

} // namespace

namespace {

// Whether a typed stroke has another within ms of its press or release.
bool AloneWithin(std::size_t index, std::uint64_t ms) {
  const Fake::Stroke& stroke = Fake::Sys.Strokes[index];
  for (std::size_t i = 0; i < Fake::Sys.Strokes.size(); ++i) {
    const Fake::Stroke& other = Fake::Sys.Strokes[i];
    if (i != index && other.DownAt < stroke.UpAt + ms && stroke.DownAt < other.UpAt + ms)
      return false;
  }
  return true;
}

// The edges of a timeline, chosen after everything else so that the seeds named in the tests
// keep their timelines:
// - capitals, typed with Shift held as a key of its own around the letter;
// - Alt held as a key of its own around the window's Alt acts;
// - the key that answers a window reported down after its release (Wine's stuck key);
// - keys in the last 10 ms of calls without a window, and just after them;
// - focus records in the console as a window takes the keyboard and gives it back;
// - a window that gives up the keyboard to the console for a while, keys typed there meanwhile,
//   and its activation as it gets it back, with a click or without;
// - a second window in one call, after a Yes in the first;
// - a window that lingers after its answer, taking the keys typed meanwhile.
void GenerateEdges(const Pick& pick) {
  const std::size_t typed = Fake::Sys.Strokes.size();
  for (std::size_t i = 0; i < typed; ++i) {
    Fake::Stroke& stroke = Fake::Sys.Strokes[i];
    // Shift goes down no sooner than the typing begins (question 1 is on screen by then).
    if (pick(5) != 0 || (stroke.Char != u'y' && stroke.Char != u'n') || !AloneWithin(i, 80) ||
        stroke.DownAt < 150 + 60)
      continue;
    const std::uint64_t downAt = stroke.DownAt, upAt = stroke.UpAt;
    stroke =
        Fake::KeyStroke(static_cast<char16_t>(stroke.Char - u'a' + u'A'), downAt, upAt - downAt);
    Fake::Stroke shift;
    shift.VirtualKey = VK::Shift;
    shift.State = Platform::ControlKey::Shift;
    shift.DownAt = downAt - 20 - pick(40);
    shift.UpAt = upAt + pick(40);
    Fake::Sys.Strokes.push_back(shift);
  }
  for (auto& [folder, answer] : Fake::Sys.ShellAnswersByFolder) {
    std::vector<Act> acts;
    for (const Act& act : answer.Acts) {
      if ((act.State & Alt) != 0 && act.AfterMs >= 60 && pick(2) == 0)
        acts.push_back({Act::Kind::Key, act.AfterMs - 50, VK::Menu, Alt, act.HoldMs + 70});
      acts.push_back(act);
      // A key typed as an answer while a click is down, held past its release: when the click
      // answers, the key is down across the window's close.
      if (act.What != Act::Kind::Key && act.HoldMs > 10 && pick(2) == 0)
        acts.push_back({Act::Kind::Typed, act.AfterMs + 1 + pick(act.HoldMs - 1),
                        pick(2) == 0 ? std::uint16_t{u'y'} : std::uint16_t{u'n'}, 0,
                        act.HoldMs + 50 + pick(400)});
    }
    answer.AnswerKeySticks = answer.ShowsWindow && pick(2) == 0;
    answer.FocusRecords = answer.ShowsWindow && pick(2) == 0;
    // A keyboard user's last act, a second or more after the others: Escape, Alt+Y or Alt+N,
    // whose key may stick; or Enter or Space, which must never answer.
    if (answer.ShowsWindow && pick(2) == 0) {
      constexpr ActKind Last[] = {{Act::Kind::Key, VK::Escape, 0},
                                  {Act::Kind::Key, 'Y', Alt},
                                  {Act::Kind::Key, 'N', Alt},
                                  {Act::Kind::Key, VK::Return, 0},
                                  {Act::Kind::Key, VK::Space, 0}};
      const ActKind& last = Last[pick(static_cast<std::uint32_t>(std::size(Last)))];
      std::uint64_t after = 0;
      for (const Act& act : acts)
        after = std::max(after, act.AfterMs + act.HoldMs);
      acts.push_back(
          {last.What, after + 1100 + pick(900), last.VirtualKey, last.State, 40 + pick(120)});
    }
    answer.Acts = acts;
    // A press whose records are lost, then another just after the return, whose record reaches
    // the console while the take-back waits for the first: the first answers first.
    if (answer.KeysAroundReturn.size() == 1 && pick(2) == 0 &&
        answer.KeysAroundReturn[0].OffsetMs +
                static_cast<std::int64_t>(answer.KeysAroundReturn[0].HoldMs) >
            0) {
      answer.KeysAroundReturn[0].Lost = true;
      Fake::ShellAnswer::KeyAroundReturn after;
      after.Char = answer.KeysAroundReturn[0].Char == u'y' ? u'n' : u'y';
      after.OffsetMs = 1 + static_cast<std::int64_t>(pick(40));
      after.HoldMs = 50 + pick(200);
      answer.KeysAroundReturn.push_back(after);
    }
    if (!answer.ShowsWindow && pick(3) == 0) {
      Fake::ShellAnswer::KeyAroundReturn key;
      key.Char = pick(2) == 0 ? u'y' : u'n';
      key.OffsetMs = -10 + static_cast<std::int64_t>(pick(21));
      key.HoldMs = 50 + pick(200);
      answer.KeysAroundReturn.push_back(key);
    }
    if (!answer.ShowsWindow)
      continue;
    // The user clicks into the console, types there, and clicks back.
    if (pick(3) == 0) {
      answer.AwayAfterMs = 100 + pick(2500);
      answer.AwayForMs = 300 + pick(2500);
      answer.BackByClick = pick(2) == 0;
      for (std::uint32_t keys = pick(3); keys > 0; --keys)
        answer.Acts.push_back(
            {Act::Kind::Typed,
             answer.AwayAfterMs + 20 + pick(static_cast<std::uint32_t>(answer.AwayForMs - 20)),
             pick(2) == 0 ? std::uint16_t{u'y'} : std::uint16_t{u'n'}, 0, 40 + pick(200)});
    }
    if (answer.ClosesItselfAfterMs == 0 && !answer.WindowRecycles && pick(4) == 0) {
      // A user who means Yes, a quiet second after the other acts, so that the shell asks again.
      std::uint64_t last = 0;
      for (const Act& act : answer.Acts)
        last = std::max(last, act.AfterMs + act.HoldMs);
      const bool click = pick(2) == 0;
      answer.Acts.push_back({click ? Act::Kind::ClickYes : Act::Kind::Key, last + 1100 + pick(900),
                             click ? std::uint16_t{0} : std::uint16_t{'Y'}, click ? 0 : Alt,
                             40 + pick(120)});
      answer.AsksTwice = true;
      answer.SecondOpensAfterMs = 20 + pick(200);
      std::uint64_t after = 0;
      for (std::uint32_t acts = 1 + pick(3); acts > 0; --acts) {
        after += Pause(pick, 0, 2500);
        answer.SecondActs.push_back(RandomAct(pick, after));
        after += answer.SecondActs.back().HoldMs;
      }
    }
    answer.Lingers = answer.ClosesAfterMs != 0 && pick(2) == 0;
  }
}

} // namespace

void Generate(const Pick& pick, bool withEdges) {
  Harness::Reset();
  Fake::Sys.RecordDelayMs = pick(11);
  std::uint64_t at = 150 + pick(450); // question 1 is on screen by 100 ms
  const std::uint32_t count = 7 + pick(8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t hold = pick(4) == 0 ? Pause(pick, 20, 2000) : 20 + pick(130);
    const char16_t c = Answers[pick(static_cast<std::uint32_t>(std::size(Answers) - 1))];
    // A key goes down again only once it has come up.
    for (const Fake::Stroke& earlier : Fake::Sys.Strokes)
      if (earlier.Char == c)
        at = std::max(at, earlier.UpAt + 10);
    Fake::Sys.Strokes.push_back(Fake::KeyStroke(c, at, hold));
    at += Pause(pick, 30, 3000);
  }
  for (const std::u16string& folder : Fake::FolderNames) {
    Fake::ShellAnswer answer;
    answer.TakesMs = pick(2) == 0 ? 0 : Pause(pick, 0, 3000);
    if (pick(3) == 0) {
      answer.ShowsWindow = true;
      answer.WindowOpensAfterMs = 50 + pick(21);
      answer.ClosesAfterMs = pick(2) == 0 ? 0 : 2000;
      std::uint64_t after = 0;
      for (std::uint32_t acts = pick(5); acts > 0; --acts) {
        after += Pause(pick, 0, 3000);
        answer.Acts.push_back(RandomAct(pick, after));
        after += answer.Acts.back().HoldMs;
      }
      // Answers for the next question typed as the call returns: in its last 300 ms, its last
      // 10, or just after it.
      for (std::uint32_t keys = pick(3); keys > 0; --keys) {
        Fake::ShellAnswer::KeyAroundReturn key;
        key.Char = pick(2) == 0 ? u'y' : u'n';
        key.OffsetMs = pick(3) == 0 ? -10 + static_cast<std::int64_t>(pick(21))
                                    : -300 + static_cast<std::int64_t>(pick(311));
        key.HoldMs = pick(4) == 0 ? 500 + pick(500) : 50 + pick(200);
        answer.KeysAroundReturn.push_back(key);
      }
    }
    Fake::Sys.ShellAnswersByFolder[folder] = answer;
  }
  // Chosen last, so that the choices before keep the seeds of the timelines named in the tests:
  // some windows ask nothing, and a click there lets the folder be recycled after all.
  // Some keys around a call's return lose their records on the way, as they do when they come as
  // Wine's window goes. The program can learn of such a press only from the key state, while its
  // key is down, and cannot tell its order from that of another press a few milliseconds apart:
  // only a lone key, still down as the call returns, loses them.
  for (auto& entry : Fake::Sys.ShellAnswersByFolder) {
    entry.second.WindowRecycles = entry.second.ShowsWindow && pick(4) == 0;
    for (Fake::ShellAnswer::KeyAroundReturn& key : entry.second.KeysAroundReturn)
      key.Lost = pick(4) == 0 && entry.second.KeysAroundReturn.size() == 1 &&
                 key.OffsetMs + static_cast<std::int64_t>(key.HoldMs) > 0;
  }
  if (withEdges)
    GenerateEdges(pick);
}

std::vector<std::string> EdgesReached() {
  const auto any = [](const auto& pred) {
    return std::any_of(Fake::Sys.Strokes.begin(), Fake::Sys.Strokes.end(), pred);
  };
  const auto nearAClose = [](const Fake::Stroke& stroke, std::uint64_t within) {
    return std::any_of(Fake::Sys.Windows.begin(), Fake::Sys.Windows.end(),
                       [&](const Fake::WindowRecord& window) {
                         return window.ClosedAt != 0 && stroke.DownAt <= window.ClosedAt &&
                                stroke.DownAt + within >= window.ClosedAt;
                       });
  };
  const auto acrossAClose = [](const Fake::Stroke& stroke) {
    return std::any_of(Fake::Sys.Windows.begin(), Fake::Sys.Windows.end(),
                       [&](const Fake::WindowRecord& window) {
                         return window.ClosedAt != 0 && stroke.DownAt < window.ClosedAt &&
                                stroke.UpAt > window.ClosedAt;
                       });
  };
  std::vector<std::string> edges;
  const auto reached = [&](bool yes, const char* name) {
    if (yes)
      edges.emplace_back(name);
  };
  reached(any([](const Fake::Stroke& s) { return s.VirtualKey == VK::Shift; }),
          "a capital, with Shift as a key");
  reached(any([](const Fake::Stroke& s) {
            return s.VirtualKey == VK::Menu && s.DownWent == Fake::Stroke::Went::Window;
          }),
          "Alt as a key in a window");
  reached(any([](const Fake::Stroke& s) { return s.StuckAfterRelease; }),
          "a key reported down after its release");
  reached(any([&](const Fake::Stroke& s) { return s.Act && !s.Skipped && nearAClose(s, 300); }),
          "an act in a window's last 300 ms");
  reached(any([&](const Fake::Stroke& s) { return !s.Act && acrossAClose(s); }),
          "a typed key held across a window's close");
  reached(any([](const Fake::Stroke& s) { return s.LostUntil != 0; }),
          "a press whose records are lost as the call returns");
  bool windowless = false, lostThenAnother = false;
  for (const auto& [folder, answer] : Fake::Sys.ShellAnswersByFolder) {
    windowless = windowless || (!answer.ShowsWindow && !answer.KeysAroundReturn.empty());
    lostThenAnother =
        lostThenAnother || (answer.KeysAroundReturn.size() == 2 && answer.KeysAroundReturn[0].Lost);
  }
  reached(windowless, "a key in the last 10 ms of a call without a window");
  reached(lostThenAnother, "a lost press, then another just after the return");
  reached(Fake::Sys.FocusRecordsSent != 0,
          "focus records as a window takes the keyboard and gives it back");
  const auto seenActivations = [](int window) {
    return std::count_if(Fake::Sys.Seen.begin(), Fake::Sys.Seen.end(),
                         [&](const Fake::System::SeenEvent& seen) {
                           return seen.Window == window &&
                                  seen.Event.What == Platform::ShellWindowEvent::Kind::Activated;
                         });
  };
  bool backAgain = false, twoInOneCall = false;
  for (std::size_t i = 0; i < Fake::Sys.Windows.size(); ++i) {
    backAgain = backAgain || seenActivations(static_cast<int>(i + 1)) > 1;
    twoInOneCall =
        twoInOneCall || (i > 0 && Fake::Sys.Windows[i - 1].Call == Fake::Sys.Windows[i].Call);
  }
  reached(backAgain, "a window that gave up the keyboard and got it back");
  reached(any([](const Fake::Stroke& s) {
            return !s.Act && s.DownWent == Fake::Stroke::Went::Console &&
                   std::any_of(Fake::Sys.Windows.begin(), Fake::Sys.Windows.end(),
                               [&](const Fake::WindowRecord& w) {
                                 return s.DownAt > w.OpenedAt && s.DownAt < w.ClosedAt;
                               });
          }),
          "a key typed at the console while a window is open");
  reached(twoInOneCall, "two windows in one call");
  reached(any([](const Fake::Stroke& s) {
            return s.DownWent == Fake::Stroke::Went::Window &&
                   Fake::Sys.Windows[static_cast<std::size_t>(s.Window - 1)].ClosedAt < s.DownAt;
          }),
          "a key pressed into a window that lingers after its answer");
  return edges;
}

std::string Describe() {
  std::string text;
  char line[240];
  for (const Fake::Stroke& stroke : Fake::Sys.Strokes) {
    std::snprintf(line, sizeof(line), "%s 0x%02X '%c' state 0x%02X %llu-%llu ms%s, went to %s\n",
                  stroke.Act ? "act" : "typed", stroke.VirtualKey,
                  stroke.Char >= 0x20 && stroke.Char < 0x7F ? static_cast<char>(stroke.Char) : ' ',
                  static_cast<unsigned>(stroke.State),
                  static_cast<unsigned long long>(stroke.DownAt),
                  static_cast<unsigned long long>(stroke.UpAt),
                  stroke.Over == Fake::Stroke::Button::Yes  ? " click Yes"
                  : stroke.Over == Fake::Stroke::Button::No ? " click No"
                                                            : "",
                  stroke.DownWent == Fake::Stroke::Went::Console  ? "the console"
                  : stroke.DownWent == Fake::Stroke::Went::Window ? "the shell's window"
                                                                  : "nothing yet");
    text += line;
  }
  for (const auto& [folder, answer] : Fake::Sys.ShellAnswersByFolder) {
    std::snprintf(
        line, sizeof(line),
        "%s: %s, takes %llu ms, %zu acts, closes after %llu ms%s%s, away %llu+%llu ms%s\n",
        Narrow(folder).c_str(), answer.ShowsWindow ? "window" : "recycles",
        static_cast<unsigned long long>(answer.TakesMs), answer.Acts.size(),
        static_cast<unsigned long long>(answer.ClosesAfterMs), answer.Lingers ? " (lingers)" : "",
        answer.AsksTwice ? ", asks twice" : "", static_cast<unsigned long long>(answer.AwayAfterMs),
        static_cast<unsigned long long>(answer.AwayForMs),
        answer.BackByClick ? " (back by a click)" : "");
    text += line;
  }
  for (const Fake::WindowRecord& window : Fake::Sys.Windows) {
    std::snprintf(line, sizeof(line), "window of request %d: open %llu-%llu ms, answer %c by %d\n",
                  window.Call, static_cast<unsigned long long>(window.OpenedAt),
                  static_cast<unsigned long long>(window.ClosedAt),
                  window.Answer != 0 ? window.Answer : '-', window.AnsweredBy);
    text += line;
  }
  return text;
}

namespace {

// What a timeline is before it runs: the typed strokes and the shell's answers. A run adds the
// window acts and the keys around a call's return to the strokes, and fills in where each went.
struct Setup {
  std::vector<Fake::Stroke> Strokes;
  std::map<std::u16string, Fake::ShellAnswer> Answers;
  std::uint32_t RecordDelayMs = 0;
};

Setup Capture() {
  return {Fake::Sys.Strokes, Fake::Sys.ShellAnswersByFolder, Fake::Sys.RecordDelayMs};
}

void Apply(const Setup& setup) {
  Harness::Reset();
  Fake::Sys.Strokes = setup.Strokes;
  Fake::Sys.ShellAnswersByFolder = setup.Answers;
  Fake::Sys.RecordDelayMs = setup.RecordDelayMs;
}

bool IsAlt(const Fake::Stroke& stroke) {
  return stroke.WithAlt();
}

// An act that a window must take once it has been on screen a second with no key meanwhile: a
// click on either button, Escape, Alt+Y, Alt+N.
bool IsDeliberate(const Fake::Stroke& stroke) {
  return stroke.Over != Fake::Stroke::Button::None || stroke.VirtualKey == VK::Escape ||
         (IsAlt(stroke) && (stroke.VirtualKey == 'Y' || stroke.VirtualKey == 'N'));
}

// The program's echoes of the questions, in order, each with the line written after it (empty
// when none) and the clock when it was echoed.
struct Echo {
  std::string Text;
  std::string Line;
  std::uint64_t At = 0;
};

std::vector<Echo> EchoesAndLines() {
  std::vector<Echo> echoes;
  const std::vector<std::string>& transcript = Fake::Sys.Transcript;
  for (std::size_t i = 0; i + 1 < transcript.size(); ++i) {
    if (transcript[i] != "out  cache? (Y/N)\\n" || transcript[i + 1].rfind("out ", 0) != 0)
      continue;
    std::string line;
    for (std::size_t j = i + 2; j < transcript.size(); ++j) {
      if (transcript[j].rfind("out This cache", 0) == 0) {
        line = transcript[j].substr(4);
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\\n") == 0)
          line.resize(line.size() - 2); // the line end, as the transcript shows it
      }
      if (transcript[j].rfind("out ", 0) == 0)
        break;
    }
    echoes.push_back({transcript[i + 1].substr(4, transcript[i + 1].size() - 6), line,
                      Fake::Sys.TranscriptAt[i + 1]});
  }
  return echoes;
}

// The bounds of the wait for a quiet keyboard after a yes, as the README gives them: the
// keyboard still for 0.3 s, within 5 s. A gap this long, polls included, is one the program sees.
constexpr std::uint64_t SettleMs = 300;
constexpr std::uint64_t QuietBoundMs = 5000;
constexpr std::uint64_t PollSlackMs = 40;

// Whether the model's keyboard had a key down at every moment of [from, to], but for gaps
// shorter than gapMs: then the program cannot have seen it quiet.
bool BusyThroughout(std::uint64_t from, std::uint64_t to, std::uint64_t gapMs) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> down;
  for (const Fake::Stroke& stroke : Fake::Sys.Strokes)
    if (stroke.Over == Fake::Stroke::Button::None)
      down.emplace_back(stroke.DownAt, stroke.UpAt);
  for (const Fake::KeyHold& hold : Fake::Sys.Keyboard)
    down.emplace_back(hold.DownAt, hold.UpAt);
  std::sort(down.begin(), down.end());
  std::uint64_t quietFrom = from; // the keyboard is quiet from here, as far as seen
  for (const auto& [downAt, upAt] : down) {
    if (upAt <= quietFrom)
      continue;
    if (downAt > quietFrom && downAt - quietFrom >= gapMs && quietFrom + gapMs <= to)
      return false;
    quietFrom = std::max(quietFrom, upAt);
    if (quietFrom >= to)
      return true;
  }
  return !(quietFrom + gapMs <= to);
}

// The lines after a yes whose removal a window of the shell's stopped.
constexpr const char* StoppedAfterYes =
    "This cache was not recycled: the removal was stopped after your Yes in the shell's window, "
    "and part of it may already have been deleted for good.";
constexpr const char* StoppedMaybeAfterYes =
    "This cache was not recycled: the removal was stopped in the shell's window; if you answered "
    "Yes there first, part of it may already have been deleted for good.";

// The first window about the cache that was answered so, or nullptr.
const Fake::WindowRecord* WindowAnswered(int cache, char answer) {
  for (const Fake::WindowRecord& window : Fake::Sys.Windows) {
    const Fake::RecordedFileOperation& request =
        Fake::Sys.FileOperations[static_cast<std::size_t>(window.Call - 1)];
    if (CacheOf(request.From) == cache && window.Answer == answer)
      return &window;
  }
  return nullptr;
}

// What the model says became of a cache the shell was asked for: the line the program must write
// after its y ("" for none), or nullptr when the model did something the oracle does not know.
const char* LineForWhatBecameOf(int cache) {
  const std::u16string& name = Fake::FolderNames[static_cast<std::size_t>(cache)];
  const auto named = [&](const std::u16string& path) { return CacheOf(path) == cache; };
  const auto answer = Fake::Sys.ShellAnswersByFolder.find(name);
  if (answer != Fake::Sys.ShellAnswersByFolder.end() &&
      (answer->second.Result != 0 || answer->second.Aborted || answer->second.GuardError != 0))
    return nullptr;
  if (std::any_of(Fake::Sys.DeletedForGood.begin(), Fake::Sys.DeletedForGood.end(), named))
    return "This cache was deleted for good, as you answered in the shell's window.";
  if (std::any_of(Fake::Sys.RecycleBin.begin(), Fake::Sys.RecycleBin.end(), named))
    return "";
  // A Yes, then a No in the second window: the program knows the Yes only if it was Alt+Y.
  const Fake::WindowRecord* yes = WindowAnswered(cache, 'Y');
  if (yes != nullptr && std::any_of(Fake::Sys.PartlyDeletedForGood.begin(),
                                    Fake::Sys.PartlyDeletedForGood.end(), named)) {
    const Fake::Stroke& by = Fake::Sys.Strokes[static_cast<std::size_t>(yes->AnsweredBy)];
    return by.VirtualKey == 'Y' && IsAlt(by) ? StoppedAfterYes : StoppedMaybeAfterYes;
  }
  const Fake::WindowRecord* no = WindowAnswered(cache, 'N');
  if (no == nullptr)
    return nullptr;
  // A window that took a click, or Alt+Y, besides its No (a click whose release went elsewhere,
  // as the window gave up the keyboard): nobody but the model knows that it was not a Yes.
  const Fake::Stroke& answeredBy = Fake::Sys.Strokes[static_cast<std::size_t>(no->AnsweredBy)];
  const bool maybeYesToo =
      std::any_of(Fake::Sys.Strokes.begin(), Fake::Sys.Strokes.end(), [&](const Fake::Stroke& s) {
        const bool inTheCall =
            s.DownWent == Fake::Stroke::Went::Window &&
            Fake::Sys.Windows[static_cast<std::size_t>(s.Window - 1)].Call == no->Call;
        return inTheCall && s.Taken && &s != &answeredBy &&
               (s.Over != Fake::Stroke::Button::None || (IsAlt(s) && s.VirtualKey == 'Y'));
      });
  return maybeYesToo ? StoppedMaybeAfterYes
                     : "This cache was not recycled: the removal was cancelled.";
}

// Shift, Ctrl and Alt: alone they answer nothing, and a window takes them at any time.
bool IsModifier(std::uint16_t key) {
  return key == VK::Shift || key == VK::Control || key == VK::Menu;
}

// When the keyboard last became busy for a window, as the window saw it, before the event at
// index of the windows' log: its activation, or a key event (a repeat included) there.
std::uint64_t BusyUntil(std::size_t index) {
  const Fake::System::SeenEvent& seen = Fake::Sys.Seen[index];
  using Kind = Platform::ShellWindowEvent::Kind;
  std::uint64_t busy = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const Fake::System::SeenEvent& earlier = Fake::Sys.Seen[i];
    if (earlier.Window != seen.Window)
      continue;
    if (earlier.Event.What != Kind::ButtonDown && earlier.Event.What != Kind::ButtonUp &&
        !IsModifier(earlier.Event.Code))
      busy = std::max(busy, earlier.Event.At);
  }
  return busy;
}

// The oracle, on the run just made: an empty string, or what the run did wrong.
std::string Check(int exitCode) {
  std::string wrong;
  auto fail = [&](const std::string& what) { wrong += what + "\n"; };
  const std::vector<Fake::Stroke>& strokes = Fake::Sys.Strokes;

  // The presses at the console, in order: the answers, then the key that ends the run.
  std::vector<const Fake::Stroke*> presses;
  for (const Fake::Stroke& stroke : strokes)
    if (!stroke.Act && stroke.DownWent == Fake::Stroke::Went::Console &&
        !IsModifier(stroke.VirtualKey))
      presses.push_back(&stroke);
  std::stable_sort(
      presses.begin(), presses.end(),
      [](const Fake::Stroke* a, const Fake::Stroke* b) { return a->DownAt < b->DownAt; });
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < presses.size() && i < 6; ++i)
    expected.push_back(std::string(1, static_cast<char>(presses[i]->Char)));
  const int expectedExit = presses.size() >= 7 ? 0 : 1; // the input runs out otherwise
  const std::vector<Echo> echoesAndLines = EchoesAndLines();
  std::vector<std::string> echoes;
  for (const Echo& echo : echoesAndLines)
    echoes.push_back(echo.Text);
  if (echoes != expected) {
    std::string seen, want;
    for (const std::string& echo : echoes)
      seen += "[" + echo + "]";
    for (const std::string& echo : expected)
      want += "[" + echo + "]";
    fail("the echoes were " + seen + ", the presses at the console " + want);
  }
  if (exitCode != expectedExit)
    fail("exit code " + std::to_string(exitCode) + ", not " + std::to_string(expectedExit));

  // Every press the windows got was taken there, or dropped with a beep: none lost in silence.
  for (std::size_t i = 0; i < strokes.size(); ++i)
    if (strokes[i].DownWent == Fake::Stroke::Went::Window && !strokes[i].Taken &&
        !strokes[i].Beeped)
      fail("stroke " + std::to_string(i + 1) +
           " went to a window, which dropped it without a beep");

  std::vector<bool> asked(6, false);
  for (const Fake::RecordedFileOperation& operation : Fake::Sys.FileOperations) {
    const int cache = CacheOf(operation.From);
    if (cache < 0 || asked[cache])
      fail("a request for no cache, or for one asked already: " + Narrow(operation.From));
    else if (cache >= static_cast<int>(expected.size()) ||
             (expected[cache] != "y" && expected[cache] != "Y"))
      fail("cache " + std::to_string(cache + 1) + " was asked for without its own y");
    if (cache >= 0)
      asked[cache] = true;
  }
  // Every y is acted on: its cache is asked for, or the line after it says why not, and the line
  // says what the model did: the oracle's own account, not the program's word.
  for (std::size_t cache = 0; cache < echoesAndLines.size(); ++cache) {
    const Echo& echo = echoesAndLines[cache];
    if (echo.Text != "y" && echo.Text != "Y")
      continue;
    const std::string which = "cache " + std::to_string(cache + 1);
    if (!asked[cache]) {
      if (echo.Line.find("the keyboard did not go quiet") == std::string::npos)
        fail(which + " got a y, and was neither asked for nor said why");
      else if (!BusyThroughout(echo.At, echo.At + QuietBoundMs, SettleMs + PollSlackMs))
        fail(which +
             " was said to have a keyboard that did not go quiet, but the model's "
             "keyboard was still for " +
             std::to_string(SettleMs) + " ms within " + std::to_string(QuietBoundMs) +
             " ms of the y at " + std::to_string(echo.At) + " ms");
      continue;
    }
    const char* expected = LineForWhatBecameOf(static_cast<int>(cache));
    if (expected == nullptr)
      fail(which + ": the model kept it without a No, or failed it, and the oracle cannot say "
                   "which line is due");
    else if (echo.Line != expected)
      fail(which + ": the line after its y says [" + echo.Line +
           "], and the model's account wants [" + expected + "]");
  }
  // The quiet second, both ways, for every press in every window: none is taken before the window
  // has been still a second (no activation, no key event), and every deliberate act after such a
  // second is taken, until the window has its answer.
  for (std::size_t i = 0; i < Fake::Sys.Seen.size(); ++i) {
    const Fake::System::SeenEvent& seen = Fake::Sys.Seen[i];
    using Kind = Platform::ShellWindowEvent::Kind;
    if ((seen.Event.What != Kind::KeyDown && seen.Event.What != Kind::ButtonDown) ||
        seen.Event.AutoRepeat)
      continue;
    const Fake::Stroke& press = strokes[seen.Stroke];
    if (press.DownAt != seen.Event.At || IsModifier(press.VirtualKey))
      continue; // not the stroke's own press, or a modifier
    const std::uint64_t busy = BusyUntil(i);
    const bool quiet = seen.Event.At >= busy + 1000;
    const std::string which =
        "stroke " + std::to_string(seen.Stroke + 1) + " in window " + std::to_string(seen.Window);
    if (press.Taken && !quiet)
      fail(which + " was taken " + std::to_string(seen.Event.At - busy) +
           " ms after the window was last busy, before a quiet second");
    const Fake::WindowRecord& window = Fake::Sys.Windows[static_cast<std::size_t>(seen.Window - 1)];
    const bool answeredBefore =
        window.AnsweredBy >= 0 && window.AnsweredBy != static_cast<int>(seen.Stroke) &&
        strokes[static_cast<std::size_t>(window.AnsweredBy)].DownAt <= press.DownAt;
    if (press.Act && IsDeliberate(press) && quiet && !answeredBefore && !press.Taken)
      fail(which + ", a deliberate act after a quiet second, was not taken");
  }
  for (const Fake::WindowRecord& window : Fake::Sys.Windows) {
    const std::string which = "the window of request " + std::to_string(window.Call);
    if (window.AnsweredBy < 0)
      continue;
    const Fake::Stroke& by = strokes[static_cast<std::size_t>(window.AnsweredBy)];
    if (!by.Act) {
      fail(which + " was answered " + std::string(1, window.Answer) +
           " by a key typed as an answer");
      continue;
    }
    // Yes in the window only by a click on it, or Alt+Y: never Enter or Space, wherever the
    // focus is.
    const bool yes = by.Over == Fake::Stroke::Button::Yes || (by.VirtualKey == 'Y' && IsAlt(by));
    if (window.Answer == 'Y' && !yes) {
      char key[8];
      std::snprintf(key, sizeof(key), "0x%02X", static_cast<unsigned>(by.VirtualKey));
      fail(which + " deleted its cache for good without a click on Yes or Alt+Y (answered by " +
           "key " + key + ")");
    }
  }
  return wrong;
}

std::string Transcript() {
  std::string transcript;
  for (const std::string& entry : Fake::Sys.Transcript)
    if (entry.rfind("attr", 0) != 0)
      transcript += "  " + entry + "\n";
  return transcript;
}

// Runs the program on the timeline set, and checks it. A failure of the model itself (a window
// that takes nothing at all) is a failure of the run like any other, to be shrunk and shown.
std::string RunChecked() {
  try {
    return Check(Harness::RunProgram());
  } catch (const std::logic_error& failure) {
    return std::string("the model of the world gave up: ") + failure.what() + "\n";
  }
}

std::string RunSetup(const Setup& setup) {
  Apply(setup);
  return RunChecked();
}

constexpr int MaxRuns = 400;

// Takes out the entries of one list of a shell answer, one at a time, as long as the run still
// fails. True when it took any out.
template <typename List, typename Fails>
bool ShrinkList(Setup& failing, const std::u16string& folder, List Fake::ShellAnswer::*list,
                const Fails& fails, const int& runs) {
  bool smaller = false;
  for (std::size_t i = 0; i < (failing.Answers[folder].*list).size() && runs < MaxRuns; ++i) {
    Setup candidate = failing;
    List& shorter = candidate.Answers[folder].*list;
    shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(i));
    if (fails(candidate)) {
      failing = candidate;
      smaller = true;
      --i;
    }
  }
  return smaller;
}

// A smaller timeline that still fails: strokes, window acts, keys around a return, and whole
// windows taken out one at a time, as long as the run still fails, for at most MaxRuns runs.
Setup Shrink(Setup failing) {
  int runs = 0;
  bool smaller = true;
  const auto fails = [&](const Setup& candidate) {
    ++runs;
    return !RunSetup(candidate).empty();
  };
  while (smaller && runs < MaxRuns) {
    smaller = false;
    for (std::size_t i = 0; i < failing.Strokes.size() && runs < MaxRuns; ++i) {
      Setup candidate = failing;
      candidate.Strokes.erase(candidate.Strokes.begin() + static_cast<std::ptrdiff_t>(i));
      if (fails(candidate)) {
        failing = candidate;
        smaller = true;
        --i;
      }
    }
    for (auto& entry : failing.Answers) {
      const std::u16string folder = entry.first;
      smaller = ShrinkList(failing, folder, &Fake::ShellAnswer::Acts, fails, runs) || smaller;
      smaller =
          ShrinkList(failing, folder, &Fake::ShellAnswer::KeysAroundReturn, fails, runs) || smaller;
      smaller = ShrinkList(failing, folder, &Fake::ShellAnswer::SecondActs, fails, runs) || smaller;
      if (failing.Answers[folder].ShowsWindow && runs < MaxRuns) {
        Setup candidate = failing;
        candidate.Answers[folder] = Fake::ShellAnswer{};
        if (fails(candidate)) {
          failing = candidate;
          smaller = true;
        }
      }
    }
  }
  return failing;
}

} // namespace

std::string RunAndCheck() {
  const Setup setup = Capture();
  const std::string wrong = RunChecked();
  if (wrong.empty())
    return {};
  const std::string whole = "timeline:\n" + Describe() + "transcript:\n" + Transcript();
  const Setup shrunk = Shrink(setup);
  const std::string shrunkWrong = RunSetup(shrunk);
  return shrunkWrong + "shrunk to " + std::to_string(shrunk.Strokes.size()) + " typed strokes " +
         "(record delay " + std::to_string(shrunk.RecordDelayMs) + " ms):\n" + Describe() +
         "transcript:\n" + Transcript() + "\nthe whole timeline, which failed with:\n" + wrong +
         whole;
}

} // namespace Timeline
