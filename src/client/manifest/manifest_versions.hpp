#pragma once
// The highest manifest version this player has accepted, per manifest address, so that a server
// or mirror replaying an older signed manifest cannot take the client back.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk {

// The file in the launcher's state folder, or empty when the system names no such folder.
std::filesystem::path manifest_versions_file();

// Records `version` for `manifest_url` when it is higher than the one kept and answers the
// highest version known before (0 for an address never seen). The file is a JSON object
// {"<address>": version, ...}, replaced atomically.
// The file holds one small entry per manifest address; a larger one is damaged.
inline constexpr std::uint64_t kMostVersionsBytes = 1024 * 1024;

// A file that is missing is as if no version was kept. One that cannot be read, is not a
// regular file, is over kMostVersionsBytes or does not hold versions fails with
// manifest_versions_damaged_text; a failure to write fails with state_folder_unwritable_text.
Result<std::uint64_t> raise_manifest_version(const std::filesystem::path& file, const std::string& manifest_url,
                                             std::uint64_t version);

// Which file is damaged, what it is for, and that deleting it is safe only for a player who
// trusts the game's server.
std::string manifest_versions_damaged_text(const std::filesystem::path& file);
// The state folder cannot be written: which folder, the system's cause, what to check.
std::string state_folder_unwritable_text(const std::filesystem::path& folder, std::string_view cause);

}  // namespace nk
