/*
 * Converts paths to and from UTF-8 text, reads whole files, and saves a file by filling a
 * temporary one and moving it over the target. Until that last move the old content stays
 * untouched.
 */
#include "core/files.hpp"

#include <fmt/format.h>
#include <random>
#include <system_error>

#include "core/os_error.hpp"
#include "core/text.hpp"
#include "platform/file.hpp"

namespace nk {

std::filesystem::path fs_path(std::string_view utf8) {
  // The char8_t view makes the path constructor read the bytes as UTF-8 instead of the platform's
  // narrow encoding.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return fail(file.error());
  std::string content;
  char buffer[16384];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  // On POSIX systems a rename needs rights on the folder, not on the file, so it would replace a
  // protected file without this check.
  if (platform::is_write_protected(path)) return fail(os_error_text(std::errc::permission_denied));

  std::error_code ec;
  const auto old_status = std::filesystem::status(path, ec);
  const bool replacing = !ec && std::filesystem::exists(old_status);

  std::random_device random;
  // The temporary name extends the target's own path, which keeps both in one folder.
  std::filesystem::path temp = path;
  temp += fmt::format(".tmp-{:08x}{:08x}", random(), random());

  auto file = platform::File::create_new(temp);
  if (!file) return fail(file.error());
  auto finish = [&]() -> Status {
    if (replacing) {
      if (auto st = file->set_permissions(static_cast<unsigned>(old_status.permissions()) & 07777); !st)
        return st;
    }
    if (auto st = file->write_all(data); !st) return st;
    // Syncing comes before the replacement, or a crash could leave the final name on incomplete
    // content.
    if (auto st = file->sync(); !st) return st;
    if (auto st = file->close(); !st) return st;
    return platform::replace_file(temp, path);
  };
  if (auto st = finish(); !st) {
    // The removal's own error is ignored so that the caller gets the first failure.
    std::filesystem::remove(temp, ec);
    return st;
  }
  // The rename itself is durable only once the folder is synced; the new content is already
  // safe, so a failure here does not fail the save.
  (void)platform::sync_folder(path.parent_path());
  return {};
}

}  // namespace nk
