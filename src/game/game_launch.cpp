/*
 * Builds the program's full path from the configuration, checks that the system can look it up,
 * and hands it to the platform layer to start. A failed step returns at once, before anything is
 * started.
 */
#include "game/game_launch.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "client/folder/manifest_paths.hpp"
#include "platform/files.hpp"
#include "core/text.hpp"
#include "platform/process.hpp"

namespace nk {

Status launch_game(const LauncherConfig& config) {
  const std::string_view game_exe = trim_unicode_whitespace(config.game_exe);
  if (game_exe.empty()) return fail(std::string(kGameExeNotSet));

  // Not normalised first: a "\" stays a "\", which the join takes as a separator anyway.
  auto full_path = join_client_path(config.client_dir, game_exe);
  if (!full_path) return fail(full_path.error());

  std::error_code ec;
  (void)std::filesystem::status(platform::fs_path(*full_path), ec);
  // Any lookup error gets this text, whatever the system's reason.
  if (ec) return fail(std::string(kGameExeNotFound) + ": " + *full_path);

  return platform::start_program_file_detached(*full_path, config.client_dir);
}

}  // namespace nk
