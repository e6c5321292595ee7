#include "platform/os_info.hpp"

#include <sys/utsname.h>

#include <fmt/format.h>

namespace nk::platform {

std::string os_description() {
  struct utsname names {};
  if (::uname(&names) != 0) return "POSIX";
  return fmt::format("{} {} {}", names.sysname, names.release, names.machine);
}

}  // namespace nk::platform
