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

}  // namespace nk
