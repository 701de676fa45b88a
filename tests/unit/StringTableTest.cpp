// The folder names decide what is removed, and they are written down in four places: the
// executable's string table (res/KelvaneTempClear.rc), the fake's copy that every C++ test uses,
// the README's table for users and the one in the release ZIP's README.txt. The two tables also
// say which question removes which folder. A typo or a swapped row in any of them fails here.
#include "FakePlatform.h"
#include "Harness.h"
#include "KelvaneTempClear.h"
#include "ResourceIds.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream file(std::string(KTC_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(file.good()) << relative;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The STRINGTABLE of the resource script: identifier to text, with the script's escapes undone.
std::map<unsigned, std::string> ResourceScriptStrings() {
  const std::map<std::string, unsigned> ids = {
      {"IDS_VENDOR_PATH", IDS_VENDOR_PATH},
      {"IDS_FOLDER_TEMPORARY_DREAMS", IDS_FOLDER_TEMPORARY_DREAMS},
      {"IDS_FOLDER_PORTRAIT_CACHE", IDS_FOLDER_PORTRAIT_CACHE},
      {"IDS_FOLDER_TEMPORARY_FILES", IDS_FOLDER_TEMPORARY_FILES},
      {"IDS_FOLDER_DYNAMIC_AVATARS", IDS_FOLDER_DYNAMIC_AVATARS},
      {"IDS_FOLDER_PERMANENT_MAPS", IDS_FOLDER_PERMANENT_MAPS},
      {"IDS_FOLDER_TEMPORARY_PATCHES", IDS_FOLDER_TEMPORARY_PATCHES},
  };
  const std::string script = ReadSourceFile("res/KelvaneTempClear.rc");
  const std::regex entry(R"re(\n\s*(IDS_\w+)\s+"((?:[^"\\]|\\.)*)")re");
  std::map<unsigned, std::string> strings;
  for (std::sregex_iterator it(script.begin(), script.end(), entry), end; it != end; ++it) {
    const auto id = ids.find((*it)[1]);
    EXPECT_NE(id, ids.end()) << "an identifier this test does not know: " << (*it)[1];
    if (id != ids.end())
      strings[id->second] = std::regex_replace((*it)[2].str(), std::regex(R"(\\\\)"), "\\");
  }
  return strings;
}

TEST(StringTableTest, TheResourceScriptTheFakeAndTheReadmeAgree) {
  Harness::Reset();
  std::map<unsigned, std::string> fake;
  for (const auto& [id, text] : Fake::Sys.Strings)
    fake[id] = Fake::Narrow(text);
  EXPECT_EQ(ResourceScriptStrings(), fake) << "res/KelvaneTempClear.rc against the fake's copy";

  // What the program asks and removes: the cache name of each prompt (between its colour tags)
  // with the folder name that its string-table identifier stands for, in the order asked.
  using Rows = std::vector<std::pair<std::string, std::string>>;
  Rows asked;
  for (const KelvaneTempClear::CacheQuestion& question : KelvaneTempClear::CacheQuestions) {
    const std::u16string prompt(question.Prompt);
    const std::size_t start = prompt.find(u"<lcyn>") + 6;
    const std::u16string name = prompt.substr(start, prompt.find(u"<lgry>") - start);
    asked.emplace_back(Fake::Narrow(name) + " cache",
                       Fake::Narrow(Fake::VendorPath + Fake::Sys.Strings[question.FolderNameId]));
  }

  // The README's rows: "| <question> cache | `%ProgramData%\Brindlewood\Kelvane\<folder>` |".
  const std::string readme = ReadSourceFile("README.md");
  const std::regex row(R"(\| ([^|\n]*) \| `%ProgramData%([^`]*)` \|)");
  Rows documented;
  for (std::sregex_iterator it(readme.begin(), readme.end(), row), end; it != end; ++it)
    documented.emplace_back((*it)[1], (*it)[2]);
  EXPECT_EQ(documented, asked) << "README.md's table of questions and folders";

  // The release README's lines: "    <question> cache  ->  <folder>", under the vendor folder.
  const std::string shipped = ReadSourceFile("packaging/README.txt");
  const std::regex line(R"(\n +(\S[^\n]* cache) +-> +([^\r\n]+))");
  Rows listed;
  for (std::sregex_iterator it(shipped.begin(), shipped.end(), line), end; it != end; ++it)
    listed.emplace_back((*it)[1], Fake::Narrow(Fake::VendorPath) + (*it)[2].str());
  EXPECT_EQ(listed, asked) << "packaging/README.txt's table of questions and folders";
}

} // namespace
