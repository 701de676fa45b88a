// <windows.h> as the Win32 side of the program includes it: without the min and max macros
// (which would break std::min and std::max), and without the rarely used parts of the API.
// Include it before any other Windows header: the shell's headers depend on its types.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace Platform {

// The seam's UTF-16 text as Win32 takes it: on Windows a wchar_t is a UTF-16 code unit.
inline const wchar_t* Wide(const char16_t* text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide characters are UTF-16 code units");
  return reinterpret_cast<const wchar_t*>(text);
}

} // namespace Platform
