/*
 * Creates, locks and checks folders before a run works in them. Preparing the client folder
 * answers whether this call created it, locking fails with the busy text, and own_folder yields a
 * service folder inside it, made when absent.
 */
#include "client/client_folder.hpp"

#include <fmt/format.h>

#include "client/verifier.hpp"
#include "platform/os_error.hpp"

namespace nk {
namespace fs = std::filesystem;

Result<bool> prepare_client_folder(const fs::path& client_dir, std::string_view missing_text) {
  if (attributes_readable(client_dir)) return false;
  const fs::path parent = client_dir.parent_path();
  std::error_code ec;
  // Only the last level is ever created. A bare relative name such as "client" has an empty parent
  // and is refused too, and an error while looking at the parent counts as no parent.
  if (client_dir.empty() || parent.empty() || !fs::is_directory(parent, ec)) return fail(std::string(missing_text));
  auto made = platform::create_folder(client_dir);
  if (!made) return fail(made.error());
  return *made;
}

Result<platform::FolderLock> lock_client_folder(const fs::path& client_dir) {
  return platform::FolderLock::acquire(client_dir, kClientFolderBusy);
}

Result<fs::path> own_folder(const fs::path& client_dir, std::string_view name) {
  const fs::path folder = client_dir / name;
  auto kind = platform::entry_kind(folder);
  if (!kind) return fail(kind.error());
  if (*kind == platform::EntryKind::Absent) {
    auto made = platform::create_folder(folder);
    if (!made) return fail(made.error());
    // Something appeared meanwhile: look again.
    if (!*made) kind = platform::entry_kind(folder);
    if (!kind) return fail(kind.error());
    // Must come before the kind test: after a successful creation `kind` still says Absent from
    // the first look.
    if (*made) return folder;
  }
  // Also catches an entry that appeared and vanished again between the two looks.
  if (*kind != platform::EntryKind::Folder) {
    return fail(fmt::format("Служебная папка {} в папке клиента должна быть обычной папкой, а не ссылкой или файлом",
                            name));
  }
  return folder;
}

}  // namespace nk
