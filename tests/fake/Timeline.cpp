// The generator of random timelines and their oracle.
#include "Timeline.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace Timeline {

namespace {

namespace VK = Platform::VirtualKey;
using Act = Fake::WindowAct;

// A pause of every length, short ones the most often: up to 150 ms, 1.5 s or 3 s.
std::uint64_t Pause(const Pick& pick, std::uint64_t least, std::uint64_t most) {
  // The draw is uniform from least up to the chosen bound, both ends included: least 30 and bound
  // 150 give pick(121), so 30 to 150 ms. The caller must keep most at or above least, because the
  // subtraction is unsigned and would wrap.
  const std::uint64_t bounds[] = {150, 1500, most};
  const std::uint64_t bound = std::max(least + 1, bounds[pick(3)]);
  return least + pick(static_cast<std::uint32_t>(std::min(bound, most) - least + 1));
}

// What people type as answers: mostly y and n, sometimes another printable key.
constexpr char16_t Answers[] = u"yyyynnnn1 x.";

// Draws one of ten equally likely acts, beginning at ms after the window opens and held 40 to 159
// ms. Bare Y, N, Space and Return are mixed in with clicks and Alt keys so that RunAndCheck meets
// acts it does not count as a deliberate Yes.
Act RandomAct(const Pick& pick, std::uint64_t at) {
  Act act;
  act.AfterMs = at;
  act.HoldMs = 40 + pick(120);
  switch (pick(10)) {
  case 0:
    act.What = Act::Kind::ClickYes;
    break;
  case 1:
    act.What = Act::Kind::ClickNo;
    break;
  case 2:
    // The braces replace the whole act, so the hold drawn above has to be passed back in or it
    // would fall back to the default.
    act = {Act::Kind::Key, at, VK::Escape, 0, act.HoldMs};
    break;
  case 3:
    act = {Act::Kind::Key, at, 'Y', Platform::ControlKey::LeftAlt, act.HoldMs};
    break;
  case 4:
    act = {Act::Kind::Key, at, 'N', Platform::ControlKey::LeftAlt, act.HoldMs};
    break;
  case 5:
    act = {Act::Kind::Key, at, VK::Tab, 0, act.HoldMs};
    break;
  case 6:
    act = {Act::Kind::Key, at, VK::Return, 0, act.HoldMs};
    break;
  case 7:
    act = {Act::Kind::Key, at, 'Y', 0, act.HoldMs};
    break;
  case 8:
    act = {Act::Kind::Key, at, 'N', 0, act.HoldMs};
    break;
  default:
    act = {Act::Kind::Key, at, VK::Space, 0, act.HoldMs};
    break;
  }
  return act;
}

std::string Narrow(std::u16string_view text) {
  return Fake::Narrow(text);
}

// The cache (0 to 5) a request to the shell was for.
int CacheOf(const std::u16string& from) {
  // From is a NUL-separated list, so cutting at the first NUL leaves its first path.
  const std::u16string path = from.substr(0, from.find(u'\0'));
  for (std::size_t i = 0; i < Fake::FolderNames.size(); ++i) {
    const std::u16string& name = Fake::FolderNames[i];
    // The length test must come first: for a path shorter than the name the unsigned difference
    // would wrap and compare would throw.
    if (path.size() >= name.size() &&
        path.compare(path.size() - name.size(), name.size(), name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// The echoes of the questions, in order.
std::vector<std::string> Echoes() {
  std::vector<std::string> echoes;
  const std::vector<std::string>& transcript = Fake::Sys.Transcript;
  // An echo is the output entry right after a question. "out y\n", with the line feed spelled as
  // two characters, has 7 characters: dropping 4 in front and 2 at the end leaves "y". Writing the
  // bound as i + 1 keeps an empty transcript from wrapping.
  for (std::size_t i = 0; i + 1 < transcript.size(); ++i)
    if (transcript[i] == "out  cache? (Y/N)\\n" && transcript[i + 1].rfind("out ", 0) == 0)
      echoes.push_back(transcript[i + 1].substr(4, transcript[i + 1].size() - 6));
  return echoes;
}

} // namespace

// Fills the fake system with typed strokes and one shell answer per folder, but runs nothing. Each
// pick feeds the next decision, so adding, removing or reordering calls changes the timeline that
// a given series of draws produces.
void Generate(const Pick& pick) {
  Fake::Reset();
  std::uint64_t at = 150 + pick(450); // question 1 is on screen by 100 ms
  // A full run takes seven presses at the console, six answers and the key that ends it. Even 14
  // strokes may fall short, since those pressed while a window is open go there.
  const std::uint32_t count = 7 + pick(8);
  for (std::uint32_t i = 0; i < count; ++i) {
    // One stroke in four may be held up to 2 s, long enough to pass the 500 ms repeat delay; the
    // others end before 150 ms and never repeat.
    const std::uint64_t hold = pick(4) == 0 ? Pause(pick, 20, 2000) : 20 + pick(130);
    // The array's size counts the terminating NUL, hence the minus one.
    const char16_t c = Answers[pick(static_cast<std::uint32_t>(std::size(Answers) - 1))];
    // A key goes down again only once it has come up.
    for (const Fake::Stroke& earlier : Fake::Sys.Strokes)
      if (earlier.Char == c)
        at = std::max(at, earlier.UpAt + 10);
    // The time only moves forward: if y is down from 300 to 1300 ms, a second y due at 500 goes
    // down at 1310. Different keys may still overlap.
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
      for (std::uint32_t acts = pick(4); acts > 0; --acts) {
        // Adding both the pause and the hold keeps acts from overlapping: one at 100 ms held 80 ms
        // puts the next at 180 or later.
        after += Pause(pick, 0, 3000);
        answer.Acts.push_back(RandomAct(pick, after));
        after += answer.Acts.back().HoldMs;
      }
    }
    // Keyed by folder rather than request number, because a request's number depends on how many
    // earlier questions were answered yes.
    Fake::Sys.ShellAnswersByFolder[folder] = answer;
  }
}

// Where strokes went and which windows opened are known only after a run; before it, every stroke
// reads "nothing yet".
std::string Describe() {
  std::string text;
  char line[160];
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
    std::snprintf(line, sizeof(line), "%s: %s, takes %llu ms, %zu acts, closes after %llu ms\n",
                  Narrow(folder).c_str(), answer.ShowsWindow ? "window" : "recycles",
                  static_cast<unsigned long long>(answer.TakesMs), answer.Acts.size(),
                  static_cast<unsigned long long>(answer.ClosesAfterMs));
    text += line;
  }
  for (const Fake::WindowRecord& window : Fake::Sys.Windows) {
    // The number after "by" is an index into Strokes, so it counts the stroke lines above from 0;
    // -1 means no stroke answered.
    std::snprintf(line, sizeof(line), "window of request %d: open %llu-%llu ms, answer %c by %d\n",
                  window.Call, static_cast<unsigned long long>(window.OpenedAt),
                  static_cast<unsigned long long>(window.ClosedAt),
                  window.Answer != 0 ? window.Answer : '-', window.AnsweredBy);
    text += line;
  }
  return text;
}

// Runs the generated timeline and judges the program against the keyboard model's own account.
// Failures are collected rather than stopping at the first; an empty string means every check
// passed.
std::string RunAndCheck() {
  const int exitCode = Fake::RunProgram();
  std::string wrong;
  auto fail = [&](const std::string& what) { wrong += what + "\n"; };

  // The presses at the console, in order: the answers, then the key that ends the run.
  std::vector<const Fake::Stroke*> presses;
  for (const Fake::Stroke& stroke : Fake::Sys.Strokes)
    if (!stroke.Act && stroke.DownWent == Fake::Stroke::Went::Console)
      presses.push_back(&stroke);
  std::stable_sort(
      presses.begin(), presses.end(),
      [](const Fake::Stroke* a, const Fake::Stroke* b) { return a->DownAt < b->DownAt; });
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < presses.size() && i < 6; ++i)
    expected.push_back(std::string(1, static_cast<char>(presses[i]->Char)));
  const int expectedExit = presses.size() >= 7 ? 0 : 1; // the input runs out otherwise
  const std::vector<std::string> echoes = Echoes();
  // Comparing whole lists catches a lost, extra or reordered echo alike.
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

  std::vector<bool> asked(6, false);
  for (const Fake::RecordedFileOperation& operation : Fake::Sys.FileOperations) {
    const int cache = CacheOf(operation.From);
    // Questions follow the order of FolderNames, so press i answers for cache i: with y, n, y only
    // caches 0 and 2 may be requested, each once.
    if (cache < 0 || asked[cache])
      fail("a request for no cache, or for one asked already: " + Narrow(operation.From));
    else if (cache >= static_cast<int>(expected.size()) ||
             (expected[cache] != "y" && expected[cache] != "Y"))
      fail("cache " + std::to_string(cache + 1) + " was asked for without its own y");
    if (cache >= 0)
      asked[cache] = true;
  }
  for (const Fake::WindowRecord& window : Fake::Sys.Windows) {
    // This also keeps -1 from being cast to a huge index below.
    if (window.AnsweredBy < 0)
      continue;
    const Fake::Stroke& by = Fake::Sys.Strokes[static_cast<std::size_t>(window.AnsweredBy)];
    const std::string which = "the window of request " + std::to_string(window.Call);
    // A key typed as an answer must not settle a window either way, so even a harmless N fails
    // here.
    if (!by.Act) {
      fail(which + " was answered " + std::string(1, window.Answer) +
           " by a key typed as an answer");
      continue;
    }
    const bool alt =
        (by.State & (Platform::ControlKey::LeftAlt | Platform::ControlKey::RightAlt)) != 0;
    // Return counts only after the focus was moved, since the window opens with it on Yes.
    const bool deliberate = by.Over == Fake::Stroke::Button::Yes || (by.VirtualKey == 'Y' && alt) ||
                            (by.VirtualKey == VK::Return && window.FocusMoved);
    if (window.Answer == 'Y' && !deliberate)
      fail(which + " deleted its cache for good without a deliberate Yes (answered by key 0x" +
           std::to_string(by.VirtualKey) + ")");
  }
  if (wrong.empty())
    return {};
  std::string transcript;
  for (const std::string& entry : Fake::Sys.Transcript)
    if (entry.rfind("attr", 0) != 0)
      transcript += "  " + entry + "\n";
  return wrong + "timeline:\n" + Describe() + "transcript:\n" + transcript;
}

} // namespace Timeline
