#include "game/exe_search.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "core/text.hpp"
#include "client/folder/folder_exists.hpp"
#include "platform/file_identity.hpp"

namespace nk {

bool is_game_exe_name(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || ascii_lower(file_name.substr(dot + 1)) != "exe") return false;
  return ascii_lower(file_name).find("kaelis") != std::string::npos;
}

namespace {

struct PendingFolder {
  std::filesystem::path folder;
  std::string relative;  // from the client folder, "/"-separated; empty for the client folder
  int depth = 0;
};

std::string answer_text(const std::string& relative) {
  std::string text = to_utf8_lossy(relative);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// A link is followed only where it leads to a place inside the client folder, so the search
// never answers a program elsewhere on the system.
bool leads_inside(const std::filesystem::directory_entry& entry, const std::filesystem::path& root) {
  std::error_code ec;
  if (!entry.is_symlink(ec) || ec) return true;
  const auto target = std::filesystem::canonical(entry.path(), ec);
  return !ec && is_within(target, root);
}

}  // namespace

Result<std::vector<std::string>> find_game_exes(std::string_view client_dir, std::size_t limit) {
  std::vector<std::string> found;
  if (!is_existing_folder(client_dir)) return fail(std::string(kClientDirNotFound));

  std::error_code root_ec;
  std::filesystem::path root = std::filesystem::canonical(platform::fs_path(client_dir), root_ec);
  if (root_ec) root = std::filesystem::absolute(platform::fs_path(client_dir), root_ec).lexically_normal();
  // Folders already listed, so links that lead back (to ".", to a parent) cost nothing.
  std::set<platform::FileIdentity> entered;

  std::vector<PendingFolder> pending;
  pending.push_back({platform::fs_path(client_dir), {}, 0});
  while (!pending.empty() && found.size() < limit) {
    PendingFolder current = std::move(pending.back());
    pending.pop_back();
    if (current.depth > kGameExeSearchDepth) continue;
    if (const auto identity = platform::file_identity(current.folder)) {
      if (!entered.insert(*identity).second) continue;
    }

    std::error_code ec;
    std::filesystem::directory_iterator it(current.folder, ec);
    if (ec) return fail(platform::os_error_text(ec));
    // A failed step ends this folder's listing (the entry could not be read), not the search.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const std::filesystem::directory_entry& entry = *it;
      const std::string name = entry.path().filename().string();
      std::string relative = current.relative.empty() ? name : current.relative + "/" + name;
      if (!leads_inside(entry, root)) continue;
      std::error_code kind_ec;
      if (entry.is_directory(kind_ec)) {
        pending.push_back({entry.path(), std::move(relative), current.depth + 1});
      } else if (is_game_exe_name(name)) {
        found.push_back(answer_text(relative));
        if (found.size() >= limit) break;
      }
    }
  }
  return found;
}

Result<std::optional<std::string>> find_game_exe(std::string_view client_dir) {
  auto found = find_game_exes(client_dir, 1);
  if (!found) return fail(found.error());
  if (found->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(found->front()));
}

}  // namespace nk
