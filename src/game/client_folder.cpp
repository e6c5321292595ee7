/*
 * Looks the folder up with an error code, so a failed lookup answers false instead of throwing.
 */
#include "game/client_folder.hpp"

#include <filesystem>
#include <system_error>

#include "platform/files.hpp"

namespace nk {

bool is_existing_folder(std::string_view folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(fs_path(folder), ec) && !ec;
}

}  // namespace nk
