#pragma once
// The highest manifest version this player has accepted, per manifest address, so that a server
// or mirror replaying an older signed manifest cannot take the client back.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace nk {

// The file in the launcher's state folder, or empty when the system names no such folder.
std::filesystem::path manifest_versions_file();

// Records `version` for `manifest_url` when it is higher than the one kept and answers the
// highest version known before (0 for an address never seen). The file is a JSON object
// {"<address>": version, ...}, replaced atomically.
Result<std::uint64_t> raise_manifest_version(const std::filesystem::path& file, const std::string& manifest_url,
                                             std::uint64_t version);

}  // namespace nk
