/*
 * Identifies a file by device and inode number, following symbolic links, so different names of
 * one file give the same pair.
 */
#include <sys/stat.h>

#include "platform/file_identity.hpp"

namespace nk::platform {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace nk::platform
