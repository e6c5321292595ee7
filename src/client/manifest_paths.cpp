/*
 * Checks manifest paths as text and joins them to the client folder, without touching the disk.
 * The joining functions that return a Result run the check first and then append the components.
 * The bare append checks nothing, so its caller must pass a path accepted earlier.
 */
#include "client/manifest_paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace nk {

std::string normalize_manifest_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

Status check_manifest_path(std::string_view path) {
  const auto refuse = [] { return fail(std::string(kBadManifestPath)); };
  // The system would end the path at a NUL and use what stands before it.
  if (path.find('\0') != std::string_view::npos) return refuse();
  // Matches anywhere, so a name such as "a..b" is refused too.
  if (path.find("..") != std::string_view::npos) return refuse();
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return refuse();
  if (path.find(':') != std::string_view::npos) return refuse();
  // Lower-cased so that "data/ETC/x" is refused like "data/etc/x".
  const std::string lower = ascii_lower(path);
  if (lower.find("/etc/") != std::string::npos || lower.find("\\etc\\") != std::string::npos) {
    return refuse();
  }
  return {};
}

Result<std::string> join_client_path(std::string_view client_dir, std::string_view path,
                                     char separator) {
  if (auto checked = check_manifest_path(path); !checked) return fail(checked.error());
  return append_path_components(client_dir, path, separator);
}

Result<std::string> join_manifest_path(std::string_view client_dir, std::string_view manifest_path) {
  // Normalising first gives the check uniform separators: "a\etc/b" becomes "a/etc/b" and is
  // refused.
  return join_client_path(client_dir, normalize_manifest_path(manifest_path));
}

std::string append_path_components(std::string_view client_dir, std::string_view path, char separator) {
  std::string out(client_dir);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    // Empty and "." components vanish: "a//./b" appended to "game" with '/' gives "game/a/b".
    if (!component.empty() && component != ".") {
      // An empty client_dir gets no leading separator, so the result stays relative.
      if (!out.empty() && out.back() != '/' && out.back() != '\\') out += separator;
      out += component;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace nk
