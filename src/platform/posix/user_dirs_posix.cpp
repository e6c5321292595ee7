#include <cstdlib>

#include "core/text.hpp"
#include "platform/user_dirs.hpp"

namespace nk::platform {
namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> xdg_dir(const char* variable, const char* below_home) {
  if (auto dir = env_text(variable); dir && !dir->empty()) return dir;
  if (auto home = env_text("HOME"); home && !home->empty()) return *home + below_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> roaming_settings_dir() { return xdg_dir("XDG_CONFIG_HOME", "/.config"); }

std::optional<std::string> user_home_dir() { return env_text("HOME"); }

std::optional<std::string> user_data_dir() { return xdg_dir("XDG_DATA_HOME", "/.local/share"); }

std::optional<std::string> state_dir() { return xdg_dir("XDG_STATE_HOME", "/.local/state"); }

}  // namespace nk::platform
