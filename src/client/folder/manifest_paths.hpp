#pragma once
// The rules that keep every manifest path (and the game executable path) inside the client
// folder. The textual checks are the same on every system.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/user_dirs.hpp"

namespace nk {

inline constexpr std::string_view kBadManifestPath = "Недопустимый путь в manifest";

// Every "\" becomes "/"; nothing else changes.
std::string normalize_manifest_path(std::string_view path);

// Whose names a path must keep to: the running system's, or Windows' wherever it runs (what
// is published must be a client on every system).
enum class NameRules { ThisSystem, Windows };

// Refuses a NUL, "..", a leading separator, ":", and a folder "etc" between two like separators.
// Under Windows' rules also names Windows cannot hold: a device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension and in any case) as a file or a folder,
// `* | < > " ?` and control characters, and a name of nothing but dots and spaces; that
// refusal names the path.
Status check_manifest_path(std::string_view path, NameRules rules = NameRules::ThisSystem);

// One key for every spelling of a manifest path that names the same file on some system: the
// plain components of the normalised path joined with "/", each without its trailing dots and spaces (Windows drops
// them) and case folded (Windows compares names so). Of entries with one key, the first in
// manifest order is the file. Fails with the rules' text.
Result<std::string> manifest_file_key(std::string_view manifest_path);

// The check, then the path's plain components appended to `client_dir` one by one, with
// `separator` between them unless the text so far already ends with "/" or "\".
Result<std::string> join_client_path(std::string_view client_dir, std::string_view path,
                                     char separator = platform::kPathSeparator);

// A manifest entry's place in the client folder as the runs decide it, once per entry:
// `normalize_manifest_path`, then `join_client_path`. Everything a run later does with the
// entry follows from this one answer.
Result<std::string> join_manifest_path(std::string_view client_dir, std::string_view manifest_path);

// The join alone, for a path that `join_manifest_path` (or `join_client_path`) accepted
// already: it cannot fail, so nothing after the decision can refuse the path again.
std::string append_path_components(std::string_view client_dir, std::string_view path,
                                   char separator = platform::kPathSeparator);

}  // namespace nk
