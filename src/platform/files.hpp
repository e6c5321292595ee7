#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk::platform {

// The file-system path for a UTF-8 path text (every path text in the launcher is UTF-8).
std::filesystem::path fs_path(std::string_view utf8);
// The UTF-8 text of a path; invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path);

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `data` to a new temporary file beside `path`, forces it to disk and renames it over
// `path`, so a crash leaves the old content or the new one, never a torn file.
// A write-protected `path` is refused with the system's access-denied text and left as it is.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

class File;
// The same for content that `write` hands to the file piece by piece, so a large content need
// not be held whole in memory. A failure of `write` is the call's failure and leaves `path` as
// it was.
Status write_file_atomically(const std::filesystem::path& path,
                             const std::function<Status(File&)>& write);

// Removes the temporary files that writes of `path` left behind when they were killed before
// their rename. Only files last written at least `min_age` ago go, so the write another
// process is making at this moment keeps its file. Failures are ignored: this only tidies up.
void remove_leftover_temporaries(const std::filesystem::path& path,
                                 std::chrono::seconds min_age = std::chrono::seconds(60));

}  // namespace nk::platform
