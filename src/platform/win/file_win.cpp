#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/file.hpp"

namespace nk::platform {
namespace {

// Kernel handles carry 32 significant bits on 64-bit Windows, so File keeps one in its int
// (the documented HandleToLong/LongToHandle pair); -1 is INVALID_HANDLE_VALUE either way.
HANDLE native(int fd) { return LongToHandle(fd); }

// Other programs may read, write, rename and delete a file the launcher holds open, as they
// may on POSIX; a virus scanner or the game itself never finds the launcher in its way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<int> open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return HandleToLong(handle);
}

// Writes need the attributes too: set_permissions reads them before changing one bit.
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) {
  // A folder fails to open here with the system's access-denied text.
  auto fd = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::create_truncate(const std::filesystem::path& path) {
  auto fd = open_handle(path, kWriteAccess, CREATE_ALWAYS, 0);
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::create_new(const std::filesystem::path& path, unsigned) {
  auto fd = open_handle(path, kWriteAccess, CREATE_NEW, 0);
  if (!fd) return fail(fd.error());
  return File(*fd);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(native(fd_));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ != -1) ::CloseHandle(native(fd_));
}

Result<std::size_t> File::read(void* buffer, std::size_t size) {
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  DWORD got = 0;
  if (!::ReadFile(native(fd_), buffer, chunk, &got, nullptr)) return fail(last_os_error_text());
  return static_cast<std::size_t>(got);
}

Status File::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(native(fd_), bytes, chunk, &written, nullptr)) return fail(last_os_error_text());
    bytes += written;
    size -= written;
  }
  return {};
}

Status File::sync() {
  if (!::FlushFileBuffers(native(fd_))) return fail(last_os_error_text());
  return {};
}

// Windows has no call that starts the write-back without waiting for it.
void File::start_writeback() {}

// Only the owner's write bit has a Windows form: the read-only attribute.
Status File::set_permissions(unsigned permissions) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(native(fd_), FileBasicInfo, &info, sizeof info)) {
    return fail(last_os_error_text());
  }
  DWORD attributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if ((permissions & 0200) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  FILE_BASIC_INFO change{};  // zero times: left as they are
  change.FileAttributes = attributes;
  if (!::SetFileInformationByHandle(native(fd_), FileBasicInfo, &change, sizeof change)) {
    return fail(last_os_error_text());
  }
  return {};
}

Status File::close() {
  if (fd_ == -1) return {};
  const int fd = std::exchange(fd_, -1);
  if (!::CloseHandle(native(fd))) return fail(last_os_error_text());
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the call returns once the new name is on the disk.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(last_os_error_text());
  }
  return {};
}

Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return fail(last_os_error_text());
  return {};
}

// Renames are made durable by replace_file's write-through; a folder has nothing more to flush.
Status sync_folder(const std::filesystem::path&) { return {}; }

// The read-only attribute is how a Windows user protects a file from being written.
bool is_write_protected(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace nk::platform
