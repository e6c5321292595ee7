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

// Refuses a NUL, "..", a leading separator, ":", and a folder "etc" between two like separators.
Status check_manifest_path(std::string_view path);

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
