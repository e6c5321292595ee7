/*
 * Asks the user for a folder or file through Dialogs. A cancelled picker is a success holding an
 * empty optional, so callers can tell it from a failure.
 */
#include "game/pickers.hpp"

#include "client/folder/folder_exists.hpp"
#include "game/client_path_relative.hpp"
#include "game/dialogs.hpp"

namespace nk {

Result<std::optional<std::string>> pick_client_dir(Dialogs* dialogs) {
  if (dialogs == nullptr) return fail("pick_client_dir needs the launcher window");
  return dialogs->pick_folder();
}

Result<std::optional<std::string>> pick_game_exe(Dialogs* dialogs, std::string_view client_dir) {
  // Checked before the picker opens, since the chosen file must be expressed relative to this
  // folder.
  if (!is_existing_folder(client_dir)) return fail(std::string(kClientDirNotFound));
  if (dialogs == nullptr) return fail("pick_game_exe needs the launcher window");
  const std::string folder(client_dir);
  const std::optional<std::string> chosen = dialogs->pick_file(folder);
  if (!chosen) return std::optional<std::string>();
  auto relative = relative_to_client_dir(folder, *chosen);
  if (!relative) return fail(std::string(kFileOutsideClientDir));
  return relative;
}

}  // namespace nk
