#pragma once
#include <string_view>

#include "config/launcher_config.hpp"
#include "core/result.hpp"

namespace nk {

inline constexpr std::string_view kGameExeNotSet = "Не указан исполняемый файл игры";
// Followed by ": " and the full path that was looked for.
inline constexpr std::string_view kGameExeNotFound = "Исполняемый файл игры не найден";

// Starts the game client `game_exe` (relative to `client_dir`, white space around it ignored)
// with no arguments, in `client_dir` as its working folder, and forgets it. Fails with
// kGameExeNotSet, the path rules' text, kGameExeNotFound, or the system's text when the
// process cannot be started.
Status launch_game(const LauncherConfig& config);

}  // namespace nk
