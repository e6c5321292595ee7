#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace nk::platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, error_number);
}

std::string os_error_text(std::errc condition) { return os_error_text(static_cast<int>(condition)); }

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace nk::platform
