#pragma once
// What an installed launcher version does once its page is shown and answering: it marks its
// start, so the stub keeps starting it, and puts its release's stub in place when that differs
// from the one the install has.
#include <filesystem>
#include <optional>
#include <string>

namespace nk {

// A line for the diagnostics log about what was done, or nothing for a launcher that is no
// installed version (a portable copy, a build folder) or had nothing to do.
std::optional<std::string> mark_installed_launcher_started(const std::filesystem::path& program);

}  // namespace nk
