/*
 * Converts a launcher version between its three parts, its text and a single number. The number
 * treats the parts as digits in base kLauncherVersionPartLimit, so the parser must keep each part
 * below that limit: only then do ordinals sort like versions and convert back unchanged.
 */
#include "self_update/launcher_version.hpp"

#include <fmt/format.h>

#include "core/version.hpp"

namespace nk {

std::string LauncherVersion::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

std::uint64_t LauncherVersion::ordinal() const {
  constexpr std::uint64_t part = kLauncherVersionPartLimit;
  // Were the limit 1000, 1.2.3 would become (1 * 1000 + 2) * 1000 + 3 = 1002003, which
  // from_ordinal splits back into 1, 2 and 3.
  return (static_cast<std::uint64_t>(major) * part + minor) * part + patch;
}

LauncherVersion LauncherVersion::from_ordinal(std::uint64_t ordinal) {
  constexpr std::uint64_t part = kLauncherVersionPartLimit;
  return LauncherVersion{static_cast<unsigned>(ordinal / part / part), static_cast<unsigned>(ordinal / part % part),
                         static_cast<unsigned>(ordinal % part)};
}

Result<LauncherVersion> parse_launcher_version(std::string_view text) {
  const auto refuse = [&] { return fail(fmt::format("not a launcher version (MAJOR.MINOR.PATCH): {}", text)); };
  unsigned parts[3] = {};
  std::size_t at = 0;
  for (std::size_t index = 0; index < 3; ++index) {
    if (index > 0) {
      if (at >= text.size() || text[at] != '.') return refuse();
      ++at;
    }
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      // Tested after each digit, so a long run of digits is refused before the value can overflow.
      if (value >= kLauncherVersionPartLimit) return refuse();
      ++at;
    }
    // Refuses an empty part and a leading zero: `1..2` and `1.02.0` fail, `1.0.2` passes. Each
    // version thus has one spelling.
    if (at == start || (at - start > 1 && text[start] == '0')) return refuse();
    parts[index] = static_cast<unsigned>(value);
  }
  // Text after the third part is refused, as in `1.2.3-beta`.
  if (at != text.size()) return refuse();
  return LauncherVersion{parts[0], parts[1], parts[2]};
}

LauncherVersion running_launcher_version() {
  return LauncherVersion{version_part(0), version_part(1), version_part(2)};
}

}  // namespace nk
