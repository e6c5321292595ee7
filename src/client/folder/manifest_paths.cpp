/*
 * Decides which manifest paths are accepted, where they land under the client folder and which of
 * them name one file. Joining and key making both pass through check_manifest_path first;
 * append_path_components does not check, so its caller must have done so. They share one way of
 * splitting a path, which keeps places and keys in step on empty and "." components.
 */
#include "client/folder/manifest_paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace nk {
namespace {

// Off Windows this leaves the name checks to the caller's `rules`; on Windows they apply whatever
// the caller passes.
constexpr NameRules kThisSystem =
#ifdef _WIN32
    NameRules::Windows;
#else
    NameRules::ThisSystem;
#endif

// What is left of a name once Windows has dropped its trailing dots and spaces.
std::string_view without_trailing_dots_and_spaces(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

// "nul.tar.gz" and "Con .txt" are devices, since their stems come down to NUL and CON. "COM10" is
// not, because a single digit from 1 to 9 is needed, and neither is a bare "COM".
bool is_device_name(std::string_view name) {
  // The device is named by what stands before the first dot, spaces at its end ignored.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  if (upper.starts_with("COM") || upper.starts_with("LPT")) {
    const std::string_view number = std::string_view(upper).substr(3);
    // Windows takes the superscript digits one to three as these numbers too.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
  }
  return false;
}

// Separators and ":" are not in the list: the split has removed the first, and check_manifest_path
// refuses the second beforehand. A name of nothing but spaces or dots has nothing left after
// trimming and is refused.
bool windows_can_hold(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("*|<>\"?").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return !without_trailing_dots_and_spaces(name).empty() && !is_device_name(name);
}

// Calls `visit` with each plain component of `path` (neither empty nor ".").
void for_each_component(std::string_view path, const auto& visit) {
  std::size_t start = 0;
  // "a\b//c/" visits a, b and c. After the last component `start` is one past the size, which ends
  // the loop; an empty path visits nothing.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") visit(component);
    start = end + 1;
  }
}

}  // namespace

std::string normalize_manifest_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The empty path passes, and joining it gives `client_dir` back unchanged.
Status check_manifest_path(std::string_view path, NameRules rules) {
  const auto refuse = [] { return fail(std::string(kBadManifestPath)); };
  // The system would end the path at a NUL and use what stands before it.
  if (path.find('\0') != std::string_view::npos) return refuse();
  // Looks at the text, not at components, so a harmless name such as "a..b" is refused as well.
  if (path.find("..") != std::string_view::npos) return refuse();
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return refuse();
  // A colon would let a path name a drive, or a stream of a file, on Windows.
  if (path.find(':') != std::string_view::npos) return refuse();
  const std::string lower = ascii_lower(path);
  if (lower.find("/etc/") != std::string::npos || lower.find("\\etc\\") != std::string::npos) {
    return refuse();
  }
  if (rules == NameRules::Windows || kThisSystem == NameRules::Windows) {
    bool holds = true;
    for_each_component(path, [&](std::string_view name) { holds = holds && windows_can_hold(name); });
    if (!holds) return fail(std::string(kBadManifestPath) + ": " + std::string(path));
  }
  return {};
}

Result<std::string> join_client_path(std::string_view client_dir, std::string_view path,
                                     char separator) {
  if (auto checked = check_manifest_path(path); !checked) return fail(checked.error());
  return append_path_components(client_dir, path, separator);
}

Result<std::string> join_manifest_path(std::string_view client_dir, std::string_view manifest_path) {
  return join_client_path(client_dir, normalize_manifest_path(manifest_path));
}

std::string append_path_components(std::string_view client_dir, std::string_view path, char separator) {
  std::string out(client_dir);
  for_each_component(path, [&](std::string_view component) {
    // A separator already at the end is kept as it is: "/g/" and "/g" with "./a//b" both give
    // "/g/a/b". An empty `client_dir` gets none, so the result stays relative.
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += separator;
    out += component;
  });
  return out;
}

Result<std::string> manifest_file_key(std::string_view manifest_path) {
  const std::string path = normalize_manifest_path(manifest_path);
  if (auto checked = check_manifest_path(path); !checked) return fail(checked.error());
  std::string key;
  for_each_component(path, [&](std::string_view component) {
    if (!key.empty()) key += '/';
    // Trimmed and folded on every system, not just Windows, so "Data\Pak. " and "data/pak" get the
    // same key everywhere. The key is for comparing; files are opened by the joined path, which
    // keeps the manifest's spelling.
    key += simple_case_fold(without_trailing_dots_and_spaces(component));
  });
  return key;
}

}  // namespace nk
