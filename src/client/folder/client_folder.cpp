/*
 * Gets the client folder ready for writing. prepare_client_folder climbs to the nearest ancestor
 * that is there and builds back down from it, while lock_client_folder takes its folder from
 * own_folder, so the lock file is not reached through a link. Nothing is remembered between calls:
 * another process may change the disk between two looks.
 */
#include "client/folder/client_folder.hpp"

#include <fmt/format.h>

#include <vector>

#include "client/folder/own_names.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace nk {
namespace fs = std::filesystem;

Result<bool> prepare_client_folder(const fs::path& client_dir, FolderCreation how) {
  if (client_dir.empty()) return fail(std::string("Папка клиента не указана"));
  if (attributes_readable(client_dir)) return false;
  const std::string shown = platform::path_text(client_dir);
  if (!client_dir.is_absolute()) {
    return fail(fmt::format("Папка клиента должна быть указана полным путём: {}", shown));
  }
  // The absent steps, deepest first.
  std::vector<fs::path> absent;
  // With /games as the deepest folder present, /games/nk/client gives two absent steps,
  // /games/nk/client and /games/nk, so ParentMustExist refuses it below before anything is made.
  // The root is its own parent; testing for that ends the climb when even the root cannot be read.
  for (fs::path step = client_dir.lexically_normal(); !attributes_readable(step); step = step.parent_path()) {
    if (step.empty() || step == step.parent_path()) break;
    absent.push_back(step);
  }
  if (absent.size() > 1 && how == FolderCreation::ParentMustExist) {
    return fail(fmt::format("{}: {}", kClientFolderAbsent, shown));
  }
  bool made_any = false;
  for (auto step = absent.rbegin(); step != absent.rend(); ++step) {
    auto made = platform::create_folder(*step);
    if (!made) return fail(fmt::format("Не удалось создать папку клиента {}: {}", platform::path_text(*step), made.error()));
    // A step that appeared meanwhile answers false, so the result is true only when this call made
    // a folder itself.
    made_any = made_any || *made;
  }
  return made_any;
}

Result<platform::FileLock> lock_client_folder(const fs::path& client_dir) {
  NK_TRY_VALUE(temp_folder, own_folder(client_dir, kTempFolderName));
  return platform::FileLock::acquire(temp_folder / kFolderLockName, kClientFolderBusy);
}

Result<fs::path> own_folder(const fs::path& client_dir, std::string_view name) {
  const fs::path folder = client_dir / name;
  NK_TRY_VALUE(kind, platform::entry_kind(folder));
  if (kind == platform::EntryKind::Absent) {
    NK_TRY_VALUE(made, platform::create_folder(folder));
    if (made) return folder;
    // Something appeared meanwhile: look again.
    NK_TRY_VALUE(again, platform::entry_kind(folder));
    kind = again;
  }
  // An entry that vanished again before the second look is refused here too.
  if (kind != platform::EntryKind::Folder) {
    return fail(fmt::format("Служебная папка {} в папке клиента должна быть обычной папкой, а не ссылкой или файлом",
                            name));
  }
  return folder;
}

}  // namespace nk
