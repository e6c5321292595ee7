#pragma once
// A launcher release's version, "MAJOR.MINOR.PATCH" as the project names its releases: what a
// launcher manifest offers, what `minimumVersion` demands and which folder of `versions\` holds
// a release.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk {

struct LauncherVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;

  auto operator<=>(const LauncherVersion&) const = default;
  std::string text() const;
  // One number that orders as the versions do, for the record of the highest version accepted.
  std::uint64_t ordinal() const;
  static LauncherVersion from_ordinal(std::uint64_t ordinal);
};

// Each part below this; a version is also a folder name, so nothing but digits and two dots.
inline constexpr unsigned kLauncherVersionPartLimit = 1000000;

// Exactly three decimal parts without leading zeros ("1.10.0"); anything else fails.
Result<LauncherVersion> parse_launcher_version(std::string_view text);

// The version of the program that runs this code.
LauncherVersion running_launcher_version();

}  // namespace nk
