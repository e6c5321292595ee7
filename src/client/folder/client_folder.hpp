#pragma once
// The client folder as a run finds it: created on a first start, locked for the length of a
// run, and the launcher's own folders inside it checked before anything is written there.
#include <filesystem>
#include <string_view>

#include "client/folder/folder_exists.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace nk {

inline constexpr std::string_view kClientFolderBusy =
    "В этой папке клиента уже идёт другая загрузка. Дождитесь её окончания.";
inline constexpr std::string_view kClientFolderCreated = "Папка клиента создана.";


enum class FolderCreation {
  ParentMustExist,  // a folder the player named: only its last step is made unasked
  WithParents,      // the default folder, or one the player agreed to have made
};

// True when the folder was absent and has been created. A relative path is never created
// (what it names depends on the working folder): it fails with a text naming it, as does an
// absent folder that `how` does not allow to be made.
Result<bool> prepare_client_folder(const std::filesystem::path& client_dir, FolderCreation how);

// An exclusive lock on the client folder; a second run on the same folder fails at once with
// kClientFolderBusy, from this process or any other, a Windows launcher under Wine included.
// The lock is on a file in `.tmp_download`, which is made for it.
Result<platform::FileLock> lock_client_folder(const std::filesystem::path& client_dir);

// `.tmp_download` or `_backup_before_update` inside the client folder, created when absent.
// Refused when it is a link or not a folder, so nothing the launcher writes there can land
// outside the client folder.
Result<std::filesystem::path> own_folder(const std::filesystem::path& client_dir, std::string_view name);

}  // namespace nk
