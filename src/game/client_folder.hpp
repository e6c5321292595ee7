#pragma once
#include <string_view>

namespace nk {

inline constexpr std::string_view kClientDirNotFound = "Папка клиента не найдена";

// Whether `folder` names a folder whose attributes can be read; links to folders count.
// The empty text is no folder.
bool is_existing_folder(std::string_view folder);

}  // namespace nk
