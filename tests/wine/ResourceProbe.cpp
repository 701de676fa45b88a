// Test helper: reads strings from its own string table through the program's Win32 seam, and says
// whether each came back whole. Exit code 0 when all did.
#include "Platform.h"

#include <cstdio>
#include <string>

int main() {
  std::u16string longText;
  for (int i = 0; i < 60; ++i)
    longText += u"0123456789";
  const std::u16string loaded = Platform::LoadResourceString(1);
  const std::u16string missing = Platform::LoadResourceString(2);
  std::printf("long string: %u units, %s\n", static_cast<unsigned>(loaded.size()),
              loaded == longText ? "whole" : "cut");
  std::printf("missing string: %s\n", missing.empty() ? "empty" : "not empty");
  return loaded == longText && missing.empty() ? 0 : 1;
}
