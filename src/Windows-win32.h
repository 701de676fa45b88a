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
