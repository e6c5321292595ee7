#pragma once
// The path of the running program's own file, as the system knows it. One implementation per OS.
#include <filesystem>

#include "core/result.hpp"

namespace nk::platform {

Result<std::filesystem::path> own_program_file();

}  // namespace nk::platform
