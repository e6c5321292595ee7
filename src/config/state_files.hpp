#pragma once
// The launcher's own files in its state folder and beside a client's partial downloads (resume
// records, the quick-check memory, kept chunk indexes, the manifest versions) are its memory,
// but anything may have been put at their paths. Each is read only when it is a regular file
// (never through a link) no larger than the cap that fits what the launcher writes there, and a
// file that fails that, or its own reader, is set aside under "<name>.bad" so the launcher goes
// on as if it were absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/file.hpp"

namespace nk {

// Nothing when there is nothing at `path`; else the open file, or why it is not to be read.
Result<std::optional<platform::File>> open_state_file(const std::filesystem::path& path, std::uint64_t cap);

// The whole text by the same rules; more than `cap` bytes fails too.
Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path, std::uint64_t cap);

// Renames what is at `path` to "<path>.bad" (replacing an older one) and notes `why` in the
// diagnostics log. A failure to rename is noted as well: the file is then only ignored.
void set_aside_state_file(const std::filesystem::path& path, std::string_view why);

// read_state_file, with a file that cannot be read set aside and taken as absent.
std::optional<std::string> read_state_file_or_set_aside(const std::filesystem::path& path, std::uint64_t cap);

// A folder of the launcher's state folder (made when absent, with the state folder): refused
// when it is a link or anything but a folder, so nothing written or removed there lands
// elsewhere. Nothing when the system names no state folder.
Result<std::optional<std::filesystem::path>> state_subfolder(std::string_view name);

}  // namespace nk
