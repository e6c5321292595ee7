/*
 * Appends lines to the file named by NK_STANDIN_REPORT, or does nothing if it is unset. The file
 * is closed after each line, so a line survives even when the process is terminated right after
 * it, as unused_slot does.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "webview2_standin/com_object.hpp"

namespace nk::standin {

void report(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const wchar_t* path = _wgetenv(L"NK_STANDIN_REPORT");
  if (path == nullptr) return;
  if (FILE* file = _wfopen(path, L"ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

void unused_slot(const char* interface_name, int slot) {
  report(std::string("UNUSED ") + interface_name + " slot " + std::to_string(slot));
  TerminateProcess(GetCurrentProcess(), kUnusedSlotExit);
  std::abort();
}

}  // namespace nk::standin
