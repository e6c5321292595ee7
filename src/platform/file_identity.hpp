#pragma once
// What tells two names of one file or folder apart from two different ones. One
// implementation per OS.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace nk::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what `path` names, links followed; nothing when its attributes cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

}  // namespace nk::platform
