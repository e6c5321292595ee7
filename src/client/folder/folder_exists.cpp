/*
 * Both checks ask through an error_code, so a file system error reads as "not there" instead of
 * being thrown at the caller.
 */
#include "client/folder/folder_exists.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace nk {

bool attributes_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

bool is_existing_folder(std::string_view folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(platform::fs_path(folder), ec) && !ec;
}

}  // namespace nk
