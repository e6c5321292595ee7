#pragma once
// The spread the server last asked for (the manifest's checkSpreadSeconds), kept in the
// launcher's state folder, so that a start waits its turn before it asks the server for
// anything: learning the spread from the manifest first would bring every launcher to the
// server in the same minute, the very thing the spread is there to prevent.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace nk {

// What the launcher writes there is one address and a number; a larger file is not its own.
inline constexpr std::uint64_t kMostCheckSpreadFileBytes = 16 * 1024;

// The file in the launcher's state folder, or empty when the system names no such folder.
std::filesystem::path check_spread_file();

// The seconds kept for `manifest_url`; 0 when none are kept for that address, or when the file
// is missing or not one this launcher wrote (such a file is set aside).
std::uint32_t remembered_check_spread(const std::filesystem::path& file, const std::string& manifest_url);

// Keeps `seconds` (at most kMostCheckSpreadSeconds) for `manifest_url` in place of what was kept:
// only the address last checked matters. Writes nothing when that is kept already.
Status remember_check_spread(const std::filesystem::path& file, const std::string& manifest_url,
                             std::uint32_t seconds);

}  // namespace nk
