/* The floor for start-up: the same system calls as the utility's start-up with its output
   redirected (console check, shell folder query, one line, exit code 1), and nothing else. */
#include <windows.h>

#include <shlobj.h>

int main(void) {
  wchar_t folder[MAX_PATH + 2] = {0};
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  static const char line[] = "Kelvane Temporary Folder Clearing Utility\n";
  GetConsoleScreenBufferInfo(out, &info);
  SHGetSpecialFolderPathW(NULL, folder, CSIDL_COMMON_APPDATA, FALSE);
  WriteFile(out, line, sizeof line - 1, &written, NULL);
  ExitProcess(1);
}
