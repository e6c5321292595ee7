#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace nk {

// The part of `path` below `client_dir`, with "/" separators, or nothing when `path` is not
// inside it. Both are compared component by component, "\" and "/" alike separating
// components; folder names must match exactly, letter case included, and only a drive
// letter ("C:") may differ in case. Empty and "." components are ignored; a rooted path is
// never inside an unrooted folder or the other way round.
std::optional<std::string> relative_to_client_dir(std::string_view client_dir, std::string_view path);

}  // namespace nk
