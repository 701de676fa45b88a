// The folder names decide what is removed, and they are written down in three places: the
// executable's string table (res/KelvaneTempClear.rc), the fake's copy that every C++ test uses,
// and the README's table for users. A typo in any one of them fails here.
#include "FakePlatform.h"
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

std::string Narrow(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text)
    bytes += c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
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
  Fake::Reset();
  std::map<unsigned, std::string> fake;
  for (const auto& [id, text] : Fake::Sys.Strings)
    fake[id] = Narrow(text);
  EXPECT_EQ(ResourceScriptStrings(), fake) << "res/KelvaneTempClear.rc against the fake's copy";

  // The README's rows: "| ... | `%ProgramData%\Brindlewood\Kelvane\<folder>` |", in the order
  // the questions are asked.
  const std::string readme = ReadSourceFile("README.md");
  const std::regex row(R"(\|[^|\n]*\| `%ProgramData%([^`]*)` \|)");
  std::vector<std::string> documented;
  for (std::sregex_iterator it(readme.begin(), readme.end(), row), end; it != end; ++it)
    documented.push_back((*it)[1]);
  std::vector<std::string> expected;
  for (const std::u16string& name : Fake::FolderNames)
    expected.push_back(Narrow(Fake::VendorPath + name));
  EXPECT_EQ(documented, expected) << "README.md's table of folders against the fake's copy";
}

} // namespace
