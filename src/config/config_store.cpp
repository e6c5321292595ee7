/*
 * Keeps the settings as JSON text in the user's roaming settings folder, read with defaults to
 * fall back on and replaced by an atomic write, and names the separate state folder.
 */
#include "config/config_store.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "core/text.hpp"
#include "platform/user_dirs.hpp"

namespace nk {

std::filesystem::path config_path() {
  // Without a roaming settings folder the path becomes relative to the current directory, so reads
  // and saves still agree while that directory stays the same.
  const std::filesystem::path folder =
      platform::fs_path(platform::roaming_settings_dir().value_or(".")) / "NorvexKaelisLauncher";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / "config.json";
}

LauncherConfig get_config() {
  auto text = platform::read_whole_file(config_path());
  // Checked before parsing, so text that is not UTF-8 gives the defaults just as a missing file
  // does.
  if (!text || !is_valid_utf8(*text)) return default_launcher_config();
  auto config = launcher_config_from_text(*text);
  return config ? *config : default_launcher_config();
}

Status save_config(const LauncherConfig& config) {
  const auto path = config_path();
  // First, so what a killed save left behind never stands in the way of this one (a full disk).
  platform::remove_leftover_temporaries(path);
  return platform::write_file_atomically(path, to_settings_file_text(config));
}

std::optional<std::filesystem::path> launcher_state_dir() {
  const auto base = platform::state_dir();
  if (!base) return std::nullopt;
  return platform::fs_path(*base) / "NorvexKaelisLauncher";
}

}  // namespace nk
