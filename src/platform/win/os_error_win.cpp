#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::platform {
namespace {

// The Windows error the system itself reports in the situation a portable condition names,
// so that a failure found by a check of our own reads as the system's own would.
DWORD windows_error_for(int posix_error) {
  switch (posix_error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;  // opening a folder as a file is refused so
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;  // a file in the middle of a path
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EIO: return ERROR_IO_DEVICE;
    default: return ERROR_SUCCESS;
  }
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return fmt::format("Unknown error {}", code);
  std::wstring_view text(buffer, length);
  // The system ends its texts with a line break; the launcher shows them inline.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
    text.remove_suffix(1);
  }
  std::string message = win::to_utf8(text);
  ::LocalFree(buffer);
  return message;
}

}  // namespace

// On Windows an "os error" number is the system's error code (GetLastError's kind).
std::string os_error_text(int error_number) {
  const auto code = static_cast<DWORD>(error_number);
  return fmt::format("{} (os error {})", system_message(code), code);
}

std::string os_error_text(std::errc condition) {
  const int posix_error = static_cast<int>(condition);
  if (const DWORD code = windows_error_for(posix_error); code != ERROR_SUCCESS) {
    return os_error_text(static_cast<int>(code));
  }
  return fmt::format("{} (os error {})", std::strerror(posix_error), posix_error);
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return os_error_text(ec.value());
  // The C library reports some file-system failures as errno values.
  if (ec.category() == std::generic_category()) return os_error_text(static_cast<std::errc>(ec.value()));
  return ec.message();
}

std::string last_os_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

}  // namespace nk::platform
