#include "platform/file.hpp"
#include "platform/file_identity.hpp"

namespace nk::platform {

// The volume serial number and the file index, as file_status reads them.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  auto status = file_status(path);
  if (!status) return std::nullopt;
  return FileIdentity{status->device, status->inode};
}

}  // namespace nk::platform
