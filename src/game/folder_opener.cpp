/*
 * Puts a folder check in front of the platform's file manager call, which receives its own string.
 */
#include "game/folder_opener.hpp"

#include <string>

#include "client/folder/folder_exists.hpp"
#include "platform/process.hpp"

namespace nk {

Status open_client_dir(std::string_view client_dir) {
  if (!is_existing_folder(client_dir)) return fail(std::string(kFolderMissing));
  return platform::open_in_file_manager(std::string(client_dir));
}

}  // namespace nk
