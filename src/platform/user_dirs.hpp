#pragma once
// Where the system keeps a user's folders. One implementation per OS.
#include <optional>
#include <string>

namespace nk::platform {

// The folder for per-user roaming settings (Linux: $XDG_CONFIG_HOME, else $HOME/.config).
std::optional<std::string> roaming_settings_dir();

// The base of the default client folder (Linux: $HOME, used as set, even when empty).
std::optional<std::string> user_home_dir();

// The folder for per-user application data (Linux: $XDG_DATA_HOME, else $HOME/.local/share).
std::optional<std::string> user_data_dir();

// The folder for per-user state that outlives a run (Linux: $XDG_STATE_HOME, else $HOME/.local/state).
std::optional<std::string> state_dir();

// The separator the system writes between path components.
inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

}  // namespace nk::platform
