#pragma once
#include <filesystem>

#include "config/launcher_config.hpp"

namespace nk {

// The settings file's path. Creates its folder on the way; a failure there is ignored, since
// the read or write that follows fails in its own way.
std::filesystem::path config_path();

// The stored settings, or the defaults when the file is missing, unreadable or malformed.
// Never writes the file.
LauncherConfig get_config();

// Replaces the settings file with `config` in its pretty-printed form.
Status save_config(const LauncherConfig& config);

}  // namespace nk
