#pragma once
// The text a run or a check gives for a file of the client that another program holds: which
// file, which program, and what to do. A program started from the client folder is the game.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_holders.hpp"

namespace nk {

inline constexpr std::string_view kCloseTheGame = "Закройте игру и повторите";

// The text for `holders` of the entry `relative`.
std::string in_use_text(std::string_view relative, const platform::FileHolders& holders,
                        const std::filesystem::path& client_dir);

// None when no program holds `target` (the failure is then the system's own, unchanged).
// `relative` is the entry's path as the manifest lists it.
std::optional<std::string> file_in_use_text(const std::filesystem::path& target, std::string_view relative,
                                            const std::filesystem::path& client_dir);

}  // namespace nk
