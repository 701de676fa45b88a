// Test helper: recycles folders and a file of its own through the shell, and counts, through the
// program's Win32 seam, the Recycle Bin's items that came from each path, as the Recycle Bin's
// folder records where each was deleted from. Prints each count; exit code 0 when all are right.
#include "Windows-win32.h"

#include <shellapi.h>

#include "Platform.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const std::wstring Root = L"C:\\ProgramData\\Bin Probe";

bool Recycle(const std::wstring& path) {
  std::wstring from = path;
  from += L'\0';
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_SILENT | FOF_NOERRORUI;
  return SHFileOperationW(&operation) == 0 && !operation.fAnyOperationsAborted;
}

void MakeFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE)
    CloseHandle(file);
}

bool allRight = true;

// Prints the count of items from path, and whether it is the one expected.
void Count(const char* what, const std::wstring& path, std::uint64_t expected) {
  std::uint64_t items = 0;
  const std::u16string text(path.begin(), path.end());
  if (!Platform::RecycleBinItemsFrom(text, &items)) {
    std::printf("%s: the bin cannot be read\n", what);
    allRight = false;
    return;
  }
  std::printf("%s: %u\n", what, static_cast<unsigned>(items));
  allRight = allRight && items == expected;
}

} // namespace

int main() {
  const std::wstring cache = Root + L"\\Cache";
  const std::wstring twin = Root + L"\\Cache Twin";
  const std::wstring partly = Root + L"\\Partly";
  CreateDirectoryW(Root.c_str(), nullptr);
  for (const std::wstring& folder : {cache, twin, partly, partly + L"\\sub"})
    CreateDirectoryW(folder.c_str(), nullptr);
  MakeFile(cache + L"\\a.dat");
  MakeFile(twin + L"\\b.dat");
  MakeFile(partly + L"\\sub\\c.dat");
  Count("before", cache, 0);
  if (!Recycle(twin))
    std::printf("the twin could not be recycled\n");
  Count("after a sibling whose name begins the same", cache, 0);
  if (!Recycle(cache))
    std::printf("the cache could not be recycled\n");
  Count("after the cache", cache, 1);
  Count("the same path in other letters", L"c:\\programdata\\BIN PROBE\\cache", 1);
  if (!Recycle(partly + L"\\sub\\c.dat"))
    std::printf("the file inside could not be recycled\n");
  Count("a file recycled from inside a folder", partly, 1);
  return allRight ? 0 : 1;
}
