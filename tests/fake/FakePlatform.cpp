// The fake system behind the platform seam: state the tests set, and records of what was asked.
// Its models are a file each: the standard streams and the process (FakeChannels.cpp), the
// keyboard and the console's input (FakeKeyboard.cpp), the shell, its windows and the folders
// (FakeShell.cpp). This file holds the system they share and its reset.
#include "FakePlatform.h"

#include "ResourceIds.h"

#include <string>

namespace Fake {

// The fake's whole world lives in this one object. Time moves only when AdvanceTo runs: it takes
// keystrokes and clicks off a timeline in time order and hands them to Deliver, which sends each
// to the console's queue or, while a shell window is open, through the guard's filter to that
// window. The Platform functions below read and change this state and add to its records. Reset
// must come before a test sets anything, since it overwrites all of it.
System Sys;

// Works on code units, so a surrogate pair becomes two question marks here, where ToAnsiCodePage
// makes one of it.
std::string Narrow(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text)
    bytes += c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
}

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
}

} // namespace Fake
