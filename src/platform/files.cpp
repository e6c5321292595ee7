#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <random>
#include <system_error>

#include "platform/os_error.hpp"
#include "core/text.hpp"
#include "platform/file.hpp"

namespace nk::platform {
namespace {

// write_file_atomically's temporary beside `path`: the name, this suffix, 16 hex digits.
constexpr std::string_view kTempSuffix = ".tmp-";
constexpr std::size_t kTempDigits = 16;

bool is_temporary_of(const std::string& name, const std::string& target_name) {
  if (name.size() != target_name.size() + kTempSuffix.size() + kTempDigits) return false;
  if (!name.starts_with(target_name) || name.compare(target_name.size(), kTempSuffix.size(), kTempSuffix) != 0) {
    return false;
  }
  const auto digits = std::string_view(name).substr(target_name.size() + kTempSuffix.size());
  return is_lower_hex(digits);
}

}  // namespace

std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return to_utf8_lossy(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = File::open_read(path);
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
  return write_file_atomically(path, [data](File& file) { return file.write_all(data); });
}

Status write_file_atomically(const std::filesystem::path& path,
                             const std::function<Status(File&)>& write) {
  if (is_write_protected(path)) return fail(os_error_text(std::errc::permission_denied));

  std::error_code ec;
  const auto old_status = std::filesystem::status(path, ec);
  const bool replacing = !ec && std::filesystem::exists(old_status);

  std::random_device random;
  std::filesystem::path temp = path;
  temp += fmt::format("{}{:08x}{:08x}", kTempSuffix, random(), random());

  auto file = File::create_new(temp);
  if (!file) return fail(file.error());
  auto finish = [&]() -> Status {
    if (replacing) {
      if (auto st = file->copy_access_from(path); !st) return st;
    }
    if (auto st = write(*file); !st) return st;
    if (auto st = file->sync(); !st) return st;
    if (auto st = file->close(); !st) return st;
    return replace_file(temp, path);
  };
  if (auto st = finish(); !st) {
    std::filesystem::remove(temp, ec);
    return st;
  }
  // The rename itself is durable only once the folder is synced; the new content is already
  // safe, so a failure here does not fail the save.
  (void)sync_folder(path.parent_path());
  return {};
}

void remove_leftover_temporaries(const std::filesystem::path& path, std::chrono::seconds min_age) {
  std::error_code ec;
  const std::string target_name = path.filename().string();
  std::filesystem::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec);
  const auto now = std::filesystem::file_time_type::clock::now();
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!is_temporary_of(it->path().filename().string(), target_name)) continue;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec || now - written < min_age) continue;
    std::filesystem::remove(it->path(), entry_ec);
  }
}

}  // namespace nk::platform
