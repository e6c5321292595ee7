/*
 * Works out which part of a path lies below the client folder from the text alone, without asking
 * the file system. Both paths are split into components, the folder's must all match the start of
 * the path's, and what remains is joined with "/".
 */
#include "game/client_path_relative.hpp"

#include <vector>

namespace nk {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Components of a path. A drive ("C:") and a root come first, as components of their own:
// the root as "/", which no name can be.
struct Components {
  std::vector<std::string_view> parts;
  std::size_t leading = 0;  // how many of `parts` are drive and root
};

Components split(std::string_view path) {
  // "C:\Games\.\bin" becomes "C:", "/", "Games" and "bin", with `leading` 2.
  Components c;
  std::size_t i = 0;
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    c.parts.push_back(path.substr(0, 2));
    i = 2;
  }
  if (i < path.size() && is_separator(path[i])) c.parts.push_back("/");
  c.leading = c.parts.size();
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view name = path.substr(i, end - i);
    if (!name.empty() && name != ".") c.parts.push_back(name);
    i = end;
  }
  return c;
}

bool same_component(std::string_view a, std::string_view b, bool drive) {
  // Reads two characters of each side, so the caller sets `drive` only when both components have
  // that size.
  if (drive) return ascii_upper(a[0]) == ascii_upper(b[0]) && a[1] == b[1];
  return a == b;
}

}  // namespace

std::optional<std::string> relative_to_client_dir(std::string_view client_dir, std::string_view path) {
  const Components folder = split(client_dir);
  const Components target = split(path);
  // Comparing the leading counts keeps the folder "a" from matching the path "/a/b".
  if (folder.leading != target.leading || folder.parts.size() > target.parts.size()) return std::nullopt;
  for (std::size_t k = 0; k < folder.parts.size(); ++k) {
    const bool drive = k == 0 && folder.leading > 0 && folder.parts[0].size() == 2 &&
                       folder.parts[0][1] == ':' && target.parts[0].size() == 2;
    if (!same_component(folder.parts[k], target.parts[k], drive)) return std::nullopt;
  }
  std::string relative;
  // From the folder "C:\Games", the path "c:/Games/bin/x.exe" gives "bin/x.exe". A path equal to
  // the folder gives an empty text, not nothing.
  for (std::size_t k = folder.parts.size(); k < target.parts.size(); ++k) {
    if (!relative.empty()) relative += '/';
    relative += target.parts[k];
  }
  return relative;
}

}  // namespace nk
