/* The floor for start-up: every system call that the utility's start-up makes with its output
   redirected, in the same order, and nothing else. Console start-up binds the three standard
   streams and asks the output for its screen buffer (which fails on a file); the body asks the
   shell for the data folder, sets the banner's colour and buffers its first line; the I/O check
   then writes the report in the OEM code page, the buffered line goes out, and the process ends
   with exit code 1. */
#include <windows.h>

#include <shlobj.h>

int main(void) {
  static const wchar_t line[] = L"Kelvane Temporary Folder Clearing Utility\n";
  static const wchar_t report[] = L"Exception EInOutError in module floor.exe at 0000000140001000."
                                  L"\r\nI/O error 6.\r\n\r\n";
  wchar_t folder[MAX_PATH + 2] = {0};
  wchar_t module[MAX_PATH] = {0};
  char bytes[256];
  CONSOLE_SCREEN_BUFFER_INFO info;
  DWORD written = 0;
  int size;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err;
  (void)in;
  GetFileType(out);
  err = GetStdHandle(STD_ERROR_HANDLE);
  GetFileType(err);
  if (!GetConsoleScreenBufferInfo(out, &info))
    GetLastError();
  SHGetSpecialFolderPathW(NULL, folder, CSIDL_COMMON_APPDATA, FALSE);
  SetConsoleTextAttribute(out, 0x0A);
  size = WideCharToMultiByte(CP_ACP, 0, line, -1, bytes, sizeof bytes, NULL, NULL);
  GetModuleFileNameW(NULL, module, MAX_PATH);
  WideCharToMultiByte(CP_OEMCP, 0, report, -1, bytes + 128, 128, NULL, NULL);
  WriteFile(err, bytes + 128, (DWORD)lstrlenA(bytes + 128), &written, NULL);
  WriteFile(out, bytes, size > 0 ? (DWORD)size - 1 : 0, &written, NULL);
  ExitProcess(1);
}
