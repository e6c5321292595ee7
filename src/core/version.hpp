#pragma once
// The launcher's version. The build sets it once, from the project's version, for every
// executable and for the page, so a player, the page and support all name the same release.
#include <cstddef>
#include <string_view>

#ifndef NK_VERSION
#error "NK_VERSION comes from the build (the project's version)"
#endif

namespace nk {

inline constexpr std::string_view kVersion = NK_VERSION;

// The numbered parts of kVersion: for "1.2.3", part 0 is 1 and part 2 is 3; 0 where it has none.
constexpr unsigned version_part(std::size_t index) {
  unsigned value = 0;
  std::size_t part = 0;
  for (const char c : kVersion) {
    if (c == '.') {
      if (part == index) return value;
      ++part;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
  }
  return part == index ? value : 0;
}

// True when the command line is exactly `PROGRAM --version`.
bool asks_for_version(int argc, char** argv);

// Prints "PROGRAM VERSION" on stdout; answers the exit code (1 when stdout cannot be written).
int print_version(std::string_view program);

}  // namespace nk
