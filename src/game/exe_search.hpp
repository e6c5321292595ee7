#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace nk {

// Folders down to this many levels below the client folder are searched.
inline constexpr int kGameExeSearchDepth = 6;

// A file name that may be the game client: extension "exe" in any case and "kaelis"
// somewhere in the name, in any case.
bool is_game_exe_name(std::string_view file_name);

// The first game client found under `client_dir`, as a path relative to it with "/"
// separators, or nothing. Every file of a folder is tested before its subfolders are entered,
// and the subfolder found last is entered first, so a client at the top wins over deeper ones.
// No folder is entered twice (two names of one folder, links that form a loop), and a link is
// followed only when it leads to a place inside the client folder: the answer is always a file
// of the client folder. Fails with kClientDirNotFound when `client_dir` is no folder, and with
// the system's text as soon as one folder cannot be listed.
Result<std::optional<std::string>> find_game_exe(std::string_view client_dir);

// The game clients found under `client_dir` in the order find_game_exe would find them, at most
// `limit`: a caller that may pick one unasked asks for two and acts only on exactly one.
Result<std::vector<std::string>> find_game_exes(std::string_view client_dir, std::size_t limit);

}  // namespace nk
