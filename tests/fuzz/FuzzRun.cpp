// The whole program with a fuzzed data-folder answer, fuzzed string resources and fuzzed keys.
//
// The data folder is built in one of several forms, so the target knows by construction whether
// the shell's answer is an absolute folder (drive-rooted or UNC); it does not ask the program's
// own check. The rest of the folder is fuzzed, NULs included.
#include "FakePlatform.h"
#include "FuzzInput.h"
#include "Harness.h"
#include "ResourceIds.h"

#include <string>
#include <vector>

namespace {

using FuzzInput::Check;

struct FolderForm {
  std::u16string Start;
  bool Absolute;
};

// The first unit after each start is never a backslash, so the start alone decides.
const FolderForm Forms[] = {
    {u"C:\\", true},         // drive-rooted
    {u"z:\\", true},         // drive-rooted, lower case
    {u"\\\\s", true},        // UNC: \\server...
    {u"\\", false},          // rooted on the current drive
    {u"C:", false},          // relative to the drive's current folder
    {u"\\\\\\", false},      // three backslashes: no server
    {u"", false},            // empty, or relative when the rest is not
    {u"ProgramData", false}, // relative
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput::Reader in(data, size);
  Harness::Reset();

  const std::uint8_t flags = in.Byte();
  const std::uint8_t missing = in.Byte();
  const FolderForm& form = Forms[(flags >> 1) % std::size(Forms)];
  Fake::Sys.FolderPathSucceeds = (flags & 1) != 0;
  std::u16string folder = form.Start;
  for (std::size_t length = in.Byte() + (flags & 0x80 ? 200u : 0u); length > 0; --length) {
    char16_t unit = in.Unit();
    // Keep the form: after the start, no backslash and no letter-colon that would root it anew.
    if (folder.size() == form.Start.size() && (unit == u'\\' || unit == u':'))
      unit = u'x';
    if (form.Start.empty() && folder.size() == 1 && unit == u':')
      unit = u'x';
    folder += unit;
  }
  Fake::Sys.FolderPathText = folder;
  for (unsigned bit = 0; bit < 7; ++bit)
    if (missing & (1u << bit))
      Fake::Sys.Strings.erase(IDS_VENDOR_PATH + bit);
  const std::vector<Platform::InputRecord> records = FuzzInput::Records(in);
  Fake::Sys.Keys.assign(records.begin(), records.end());

  const int exitCode = Harness::RunProgram();

  // The folder the shell vouched for: its answer up to the first NUL, at most 261 units.
  const std::u16string answered = folder.substr(0, std::min(folder.find(u'\0'), std::size_t{261}));
  const bool usable = Fake::Sys.FolderPathSucceeds && form.Absolute;
  if (!usable) {
    // Nothing asked, nothing removed, exit code 1.
    Check(exitCode == 1 && Fake::Sys.FileOperations.empty() && Fake::Sys.ReadCalls == 0);
    return 0;
  }
  Check(Fake::Sys.FileOperations.size() <= 6);
  std::size_t next = 0; // each of the six at most once, in the order asked
  for (const Fake::RecordedFileOperation& operation : Fake::Sys.FileOperations) {
    const std::u16string& from = operation.From;
    Check(from.size() >= 2 && from[from.size() - 1] == 0 && from[from.size() - 2] == 0);
    const std::u16string path = from.substr(0, from.size() - 2);
    Check(path.find(u'\0') == std::u16string::npos);
    while (next < Fake::FolderNames.size() &&
           path != answered + Fake::VendorPath + Fake::FolderNames[next])
      ++next;
    Check(next < Fake::FolderNames.size());
    ++next;
    Check(operation.Flags == 0x4050 && operation.Func == 3 && operation.ToIsNull);
  }
  return 0;
}
