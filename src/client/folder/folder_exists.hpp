#pragma once
// What "exists" means for the client folder and every place in it, and the texts that say the
// client folder is not there. Each text is the one its callers and the page already know.
#include <filesystem>
#include <string_view>

namespace nk {

// The answer of a check, a search for the game or a picker whose client folder is absent.
inline constexpr std::string_view kClientDirNotFound = "Папка клиента не найдена";
// The failure of a single-file install whose client folder is absent.
inline constexpr std::string_view kClientDirMissing = "client_dir не существует";
// "Папка клиента не существует: <folder>": the start of the failure of a run whose client
// folder is absent and may not be made without the player's word; the page offers to make it.
inline constexpr std::string_view kClientFolderAbsent = "Папка клиента не существует";

// True when the file system can report the attributes of `path` (following links): what
// "exists" means for the client folder and for every target. A plain file counts.
bool attributes_readable(const std::filesystem::path& path);

// Whether `folder` names a folder whose attributes can be read; links to folders count.
// The empty text is no folder.
bool is_existing_folder(std::string_view folder);

}  // namespace nk
