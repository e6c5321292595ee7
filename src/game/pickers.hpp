#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk {

class Dialogs;

inline constexpr std::string_view kFileOutsideClientDir = "Файл вне папки клиента";

// The folder the user chooses, or nothing when the dialog is cancelled. `dialogs` is null
// where no window exists; the command then fails.
Result<std::optional<std::string>> pick_client_dir(Dialogs* dialogs);

// The file the user chooses in a dialog that starts in `client_dir`, as a path relative to
// `client_dir` with "/" separators, or nothing when the dialog is cancelled. Fails with
// kClientDirNotFound, without a dialog, when `client_dir` is no folder, and with
// kFileOutsideClientDir when the file is not inside it.
Result<std::optional<std::string>> pick_game_exe(Dialogs* dialogs, std::string_view client_dir);

}  // namespace nk
