/*
 * Takes the install root and the version from the path of the running program, marks that version
 * as started and then hands the stub lying beside the program to replace_stub. A failed step
 * becomes a line for the log.
 */
#include "self_update/started_mark.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "self_update/install_layout.hpp"

namespace nk {

std::optional<std::string> mark_installed_launcher_started(const std::filesystem::path& program) {
  const auto root = launcher_install_root(program);
  if (!root) return std::nullopt;
  const auto version = parse_launcher_version(platform::path_text(program.parent_path().filename()));
  if (!version) return std::nullopt;
  // The mark goes first: a stub that cannot be replaced then still leaves the start recorded.
  if (auto marked = mark_launcher_started(*root, *version); !marked) {
    return fmt::format("self-update: the start of {} could not be marked: {}", version->text(), marked.error());
  }
  const auto release_stub = program.parent_path() / std::string(kStubReleaseFileName);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(release_stub, ec)) return std::nullopt;
  if (auto replaced = replace_stub(*root, release_stub); !replaced) {
    return fmt::format("self-update: the stub could not be replaced: {}", replaced.error());
  }
  return std::nullopt;
}

}  // namespace nk
