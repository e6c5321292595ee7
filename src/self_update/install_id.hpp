#pragma once
// A random id of this install, made once and kept in the state folder. It only picks the
// install's group of a staged launcher rollout and is never sent anywhere.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace nk {

// 32 lower-case hexadecimal digits.
inline constexpr std::size_t kInstallIdDigits = 32;

// The id kept in `file`, or a new one written there when the file is absent or does not hold one.
Result<std::string> load_or_make_install_id(const std::filesystem::path& file);

// The state folder's file (empty when the system names no state folder).
std::filesystem::path install_id_file();

// The install's group among `groups` (at least 1): the same id always gives the same group, and
// ids spread evenly over the groups.
unsigned rollout_group(const std::string& install_id, unsigned groups);

}  // namespace nk
