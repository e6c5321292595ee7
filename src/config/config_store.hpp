#pragma once
#include <filesystem>
#include <optional>

#include "config/launcher_config.hpp"

namespace nk {

// The settings file's path. Creates its folder on the way; a failure there is ignored, since
// the read or write that follows fails in its own way.
std::filesystem::path config_path();

// The launcher's state folder (what it learns: the log, the quick-check memory, accepted
// manifest versions); none when the system names no state folder. Not created here.
std::optional<std::filesystem::path> launcher_state_dir();

// The stored settings, or the defaults when the file is missing, unreadable or malformed.
// Never writes the file.
LauncherConfig get_config();

// Replaces the settings file with `config` in its pretty-printed form.
Status save_config(const LauncherConfig& config);

}  // namespace nk
