// The whole program with a fuzzed data-folder answer, fuzzed string resources and fuzzed keys.
#include "FakePlatform.h"
#include "FuzzInput.h"
#include "ResourceIds.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition) {
  if (!condition)
    std::abort();
}

bool IsAbsolute(const std::u16string& path) {
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  return (path.size() >= 3 && letter(path[0]) && path[1] == u':' && path[2] == u'\\') ||
         (path.size() >= 3 && path[0] == u'\\' && path[1] == u'\\' && path[2] != u'\\');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput::Reader in(data, size);
  Fake::Reset();

  const std::uint8_t flags = in.Byte();
  const std::uint8_t missing = in.Byte();
  Fake::Sys.FolderPathSucceeds = (flags & 1) != 0;
  std::u16string folder = (flags & 2) != 0 ? u"C:\\" : u"";
  for (std::size_t length = in.Byte() + (flags & 4 ? 200u : 0u); length > 0; --length)
    folder += in.Unit();
  Fake::Sys.FolderPathText = folder;
  for (unsigned bit = 0; bit < 7; ++bit)
    if (missing & (1u << bit))
      Fake::Sys.Strings.erase(IDS_VENDOR_PATH + bit);
  const std::vector<Platform::InputRecord> records = FuzzInput::Records(in);
  Fake::Sys.Keys.assign(records.begin(), records.end());

  Fake::RunProgram();

  const std::vector<std::u16string>& names = Fake::FolderNames;
  Check(Fake::Sys.FileOperations.size() <= 6);
  int previous = -1;
  for (const Fake::RecordedFileOperation& operation : Fake::Sys.FileOperations) {
    const std::u16string& from = operation.From;
    Check(from.size() >= 2 && from[from.size() - 1] == 0 && from[from.size() - 2] == 0);
    const std::u16string path = from.substr(0, from.size() - 2);
    Check(path.find(u'\0') == std::u16string::npos);
    int index = -1;
    for (int i = 0; i < 6; ++i) {
      const std::u16string tail = Fake::VendorPath + names[i];
      if (path.size() > tail.size() &&
          path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
        Check(IsAbsolute(path.substr(0, path.size() - tail.size())));
        index = i;
      }
    }
    Check(index > previous); // one of the six, each at most once, in order
    previous = index;
    Check(operation.Flags == 0x4050 && operation.Func == 3 && operation.ToIsNull);
  }
  return 0;
}
