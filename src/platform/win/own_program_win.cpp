/*
 * Finds the full path of the running executable, growing the buffer until the path fits.
 */
#include "platform/own_program.hpp"

#include <windows.h>

#include <string>

#include "platform/os_error.hpp"

namespace nk::platform {

Result<std::filesystem::path> own_program_file() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(last_os_error_text());
    // A cut-off path returns the buffer's full size, so only a smaller length proves it whole.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace nk::platform
