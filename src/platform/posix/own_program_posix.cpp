#include "platform/own_program.hpp"

#include <system_error>

#include "platform/os_error.hpp"

namespace nk::platform {

Result<std::filesystem::path> own_program_file() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error_text(ec));
  return path;
}

}  // namespace nk::platform
