#pragma once
// The names the launcher gives its own things inside the client folder: its two folders and
// the partial files of a run. Every run, the record of a download and the tests name them so.
#include <string>
#include <string_view>

namespace nk {

inline constexpr std::string_view kTempFolderName = ".tmp_download";
inline constexpr std::string_view kBackupFolderName = "_backup_before_update";
// In `.tmp_download`: the file a run locks. It stays, as removing a lock file races with the
// next run that opens it.
inline constexpr std::string_view kFolderLockName = "client-folder.lock";

// The temporary file's name for a relative path: the first 16 hex digits of the SHA-256 of
// the path text exactly as passed, then ".part" ("abc" -> "ba7816bf8f01cfea.part").
std::string part_file_name(std::string_view relative_path);

}  // namespace nk
