// The colour markup writer, seen as the console sees it: each write is one flush.
#include "Console.h"
#include "FakePlatform.h"
#include "Harness.h"
#include "KelvaneTempClear.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An input with the whole ordered transcript it must leave: "out" entries are text writes, "attr"
// entries colour changes, so a split, merged or extra write fails too.
struct MarkupCase {
  const char* Name;
  std::u16string_view Text;
  std::vector<std::string> Transcript;
};

TEST(MarkupTest, TagsSwitchColourAfterFlushingWhatCameBefore) {
  // A tag takes the < and the five code units after it: in "1 < 2 and 3" that removes "< 2 an" and
  // leaves "d 3". An unknown tag vanishes without a colour change. Empty text before a tag gives
  // no write, but the last write comes even when empty, since it carries the newline.
  const std::vector<MarkupCase> Cases = {
      {"empty text", u"", {"out \\n"}},
      {"no tags: one write, no colour", u"abc", {"out abc\\n"}},
      {"prompt",
       u"Do you want to delete your <lcyn>Temporary Dream<lgry> cache? (Y/N)",
       {"out Do you want to delete your ", "attr 0x0B", "out Temporary Dream", "attr 0x07",
        "out  cache? (Y/N)\\n"}},
      {"case matters", u"<LRED>x", {"out x\\n"}},
      {"one closing character skipped", u"<lred>>x", {"attr 0x0C", "out >x\\n"}},
      {"closing character not looked at", u"<lredX>", {"attr 0x0C", "out >\\n"}},
      {"a lone < eats five code units", u"1 < 2 and 3", {"out 1 ", "out d 3\\n"}},
      {"tag past the end", u"a<b", {"out a", "out \\n"}},
      {"tag without closing character", u"<lred", {"attr 0x0C", "out \\n"}},
      {"adjacent tags", u"<lcyn><lgry>", {"attr 0x0B", "attr 0x07", "out \\n"}},
      {"every tag colour",
       u"<lred><lgry><lblu><dblu><lyel><dyel><lcyn><dcyn><lmag><dmag><whte>",
       {"attr 0x0C", "attr 0x07", "attr 0x09", "attr 0x01", "attr 0x0E", "attr 0x06", "attr 0x0B",
        "attr 0x03", "attr 0x0D", "attr 0x05", "attr 0x0F", "out \\n"}},
      {"no tags for the banner colours", u"<lgrn><dred><blck>x", {"out x\\n"}},
  };
  for (const MarkupCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    Harness::Reset();
    Console::ConsoleStartup();
    // Cleared after startup, so that only WriteMarkup's own calls are compared.
    Fake::Sys.Transcript.clear();
    KelvaneTempClear::WriteMarkup(c.Text);
    EXPECT_EQ(Fake::Sys.Transcript, c.Transcript);
  }
}

TEST(MarkupTest, ColourChangesKeepTheBackground) {
  Harness::Reset();
  // Background 1 in the high four bits, foreground F in the low four.
  Fake::Sys.ScreenAttributes = 0x1F;
  Console::ConsoleStartup();
  KelvaneTempClear::WriteMarkup(u"<lcyn>x");
  // The tag's 0x0B replaces only the low four bits: 0x10 | 0x0B = 0x1B.
  EXPECT_EQ(Fake::Sys.Attributes, (std::vector<std::uint16_t>{0x1B}));
}

} // namespace
