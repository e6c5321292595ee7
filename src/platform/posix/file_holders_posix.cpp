#include "platform/file_holders.hpp"

namespace nk::platform {

// Locks on Linux are advisory: a program holding a file never keeps another from reading it
// or renaming a new one over it.
FileHolders file_holders(const std::filesystem::path&) { return {}; }

}  // namespace nk::platform
