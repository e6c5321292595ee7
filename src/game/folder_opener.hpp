#pragma once
#include <string_view>

#include "core/result.hpp"

namespace nk {

inline constexpr std::string_view kFolderMissing = "Папка не существует";

// Shows `client_dir` in the system's file manager without waiting for it. Fails with
// kFolderMissing when `client_dir` is no folder (nothing is started), and with the system's
// text when the file manager cannot be started.
Status open_client_dir(std::string_view client_dir);

}  // namespace nk
