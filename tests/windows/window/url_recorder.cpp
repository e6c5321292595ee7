// Stands in for the system browser in the window's tests: registered as the handler of http and
// https addresses in the tests' Wine prefix, it appends the address it is given to the file
// NK_OPENED_LOG names, so a test sees what the launcher handed to the system.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <shellapi.h>

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  const wchar_t* log = _wgetenv(L"NK_OPENED_LOG");
  if (args == nullptr || count < 2 || log == nullptr) return 1;
  FILE* file = _wfopen(log, L"ab");
  if (file == nullptr) return 1;
  char address[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, args[1], -1, address, sizeof(address) - 1, nullptr, nullptr);
  std::fprintf(file, "%s\n", address);
  std::fclose(file);
  return 0;
}
