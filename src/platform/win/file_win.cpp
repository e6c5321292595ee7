#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/win/handle.hpp"

namespace nk::platform {
namespace {

// File keeps the HANDLE as a number; -1 is INVALID_HANDLE_VALUE either way.
HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t number(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
constexpr std::intptr_t kNoHandle = -1;

// Other programs may read, write, rename and delete a file the launcher holds open, as they
// may on POSIX; a virus scanner or the game itself never finds the launcher in its way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<HANDLE> open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  return handle;
}

// Writes need the attributes too: copy_access_from reads them before changing one bit.
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// FILETIME counts 100 ns steps since 1601; the launcher counts nanoseconds since 1970.
constexpr std::int64_t kFileTimeTo1970 = 116'444'736'000'000'000;
std::int64_t unix_ns(std::int64_t file_time) { return (file_time - kFileTimeTo1970) * 100; }
std::int64_t unix_ns(const FILETIME& time) {
  return unix_ns(static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime));
}

Result<FileStatus> status_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return fail(last_os_error_text());
  FILE_BASIC_INFO basic{};  // holds the change time, which the older call leaves out
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) return fail(last_os_error_text());
  FileStatus out;
  out.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
             : ::GetFileType(handle) == FILE_TYPE_DISK               ? FileKind::Regular
                                                                     : FileKind::Other;
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.modified_ns = unix_ns(info.ftLastWriteTime);
  out.changed_ns = unix_ns(basic.ChangeTime.QuadPart);
  out.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out.device = info.dwVolumeSerialNumber;
  return out;
}

}  // namespace

Result<FileStatus> file_status(const std::filesystem::path& path) {
  // Backup semantics let a folder open too; only the attributes are asked for.
  const win::Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return fail(last_os_error_text());
  return status_of(handle.get());
}

std::int64_t wall_clock_ns() {
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  return unix_ns(now);
}

Result<File> File::open_read(const std::filesystem::path& path) {
  // A folder fails to open here with the system's access-denied text.
  auto handle = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!handle) return fail(handle.error());
  return File(number(*handle));
}

Result<File> File::open_read_regular(const std::filesystem::path& path) {
  auto handle = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return fail(handle.error());
  File file(number(*handle));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(*handle, &info)) return fail(last_os_error_text());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(*handle) != FILE_TYPE_DISK) {
    return fail(os_error_text(std::errc::invalid_argument));
  }
  return file;
}

Result<File> File::create_truncate(const std::filesystem::path& path) {
  auto handle = open_handle(path, kWriteAccess, CREATE_ALWAYS, 0);
  if (!handle) return fail(handle.error());
  return File(number(*handle));
}

// OwnerOnly needs nothing more here: a new file takes the access rules of its folder, and the
// folders the launcher keeps secrets in lie under the user's profile, which only the user (and
// the system's administrators) may read.
Result<File> File::create_new(const std::filesystem::path& path, Readers) {
  // CREATE_NEW fails on any existing name, a link included, so no link is ever followed.
  auto handle = open_handle(path, kWriteAccess, CREATE_NEW, 0);
  if (!handle) return fail(handle.error());
  return File(number(*handle));
}

Result<File> File::open_append(const std::filesystem::path& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
  auto handle = open_handle(path, FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) return fail(handle.error());
  File file(number(*handle));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(*handle, &info)) return fail(last_os_error_text());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || ::GetFileType(*handle) != FILE_TYPE_DISK) {
    return fail(os_error_text(std::errc::invalid_argument));
  }
  if (info.nNumberOfLinks != 1) return fail(os_error_text(std::errc::too_many_links));
  return file;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(native(handle_));
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle) ::CloseHandle(native(handle_));
}

Result<std::size_t> File::read(void* buffer, std::size_t size) {
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  DWORD got = 0;
  if (!::ReadFile(native(handle_), buffer, chunk, &got, nullptr)) return fail(last_os_error_text());
  return static_cast<std::size_t>(got);
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // On a synchronous handle a read at an offset moves the position too: read() goes on from
  // where it stood before.
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(native(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) return fail(last_os_error_text());
  DWORD got = 0;
  const bool read = ::ReadFile(native(handle_), buffer, chunk, &got, &at) != FALSE;
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(native(handle_), position, nullptr, FILE_BEGIN);
  if (!read) {
    if (error == ERROR_HANDLE_EOF) return std::size_t{0};
    ::SetLastError(error);
    return fail(last_os_error_text());
  }
  return static_cast<std::size_t>(got);
}

Status File::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(native(handle_), bytes, chunk, &written, nullptr)) return fail(last_os_error_text());
    bytes += written;
    size -= written;
  }
  return {};
}

Status File::write_all_at(std::uint64_t offset, std::string_view data) {
  // As in read_at: a write at an offset moves the position of a synchronous handle.
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(native(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) return fail(last_os_error_text());
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
    DWORD written = 0;
    if (!::WriteFile(native(handle_), data.data(), chunk, &written, &at)) {
      const DWORD error = ::GetLastError();
      ::SetFilePointerEx(native(handle_), position, nullptr, FILE_BEGIN);
      ::SetLastError(error);
      return fail(last_os_error_text());
    }
    data.remove_prefix(written);
    offset += written;
  }
  ::SetFilePointerEx(native(handle_), position, nullptr, FILE_BEGIN);
  return {};
}

Status File::sync() {
  if (!::FlushFileBuffers(native(handle_))) return fail(last_os_error_text());
  return {};
}

// Windows has no call that starts the write-back without waiting for it.
void File::start_writeback() {}
void File::start_writeback(std::uint64_t, std::uint64_t) {}

// Only the owner's write bit has a Windows form: the read-only attribute.
Status File::copy_access_from(const std::filesystem::path& model) {
  const DWORD model_attributes = ::GetFileAttributesW(model.c_str());
  if (model_attributes == INVALID_FILE_ATTRIBUTES) return fail(last_os_error_text());
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(native(handle_), FileBasicInfo, &info, sizeof info)) {
    return fail(last_os_error_text());
  }
  DWORD attributes = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  attributes |= model_attributes & FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  FILE_BASIC_INFO change{};  // zero times: left as they are
  change.FileAttributes = attributes;
  if (!::SetFileInformationByHandle(native(handle_), FileBasicInfo, &change, sizeof change)) {
    return fail(last_os_error_text());
  }
  return {};
}

Result<FileStatus> File::status() const { return status_of(native(handle_)); }

Status File::truncate_to_empty() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(native(handle_), start, nullptr, FILE_BEGIN)) return fail(last_os_error_text());
  if (!::SetEndOfFile(native(handle_))) return fail(last_os_error_text());
  return {};
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(native(handle_), &size)) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Windows lets no ordinary user flush a whole volume (sync_file_system), so a file written by
// the launcher reaches the disk as it is closed: what a later rename installs is durable by
// then, and the rename itself is written through (replace_file).
Status File::close() {
  if (handle_ == kNoHandle) return {};
  const HANDLE handle = native(std::exchange(handle_, kNoHandle));
  // A handle opened for reading cannot be flushed (access denied) and needs no flush.
  const bool flushed = ::FlushFileBuffers(handle) != FALSE || ::GetLastError() == ERROR_ACCESS_DENIED;
  const std::string flush_error = flushed ? std::string() : last_os_error_text();
  if (!::CloseHandle(handle)) return fail(last_os_error_text());
  if (!flushed) return fail(flush_error);
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A virus scanner or an indexer opens a file just written or renamed for a moment, and a
  // rename over it fails while they hold it: a few short tries (about half a second in all)
  // outlast them. A file a program keeps open fails the same way and is reported after them.
  constexpr DWORD kWaitsMs[] = {10, 20, 40, 80, 150, 200};
  for (std::size_t attempt = 0;; ++attempt) {
    // Write-through: the call returns once the new name is on the disk.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = ::GetLastError();
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
    if (!held || attempt == std::size(kWaitsMs)) return fail(os_error_text(static_cast<int>(code)));
    ::Sleep(kWaitsMs[attempt]);
  }
}

Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return fail(last_os_error_text());
  return {};
}

// Renames are made durable by replace_file's write-through; a folder has nothing more to flush.
Status sync_folder(const std::filesystem::path&) { return {}; }

// Flushing a volume needs an administrator. Nothing is left to flush anyway: File::close and
// copy_file_new flush each file they wrote, and replace_file writes its rename through.
Status sync_file_system(const std::filesystem::path&) { return {}; }

Status copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Fails when `to` exists, a link included. The read-only attribute comes along.
  if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    const std::string text = last_os_error_text();
    return fail(text);
  }
  // The copy reaches the disk before the call answers, as every file the launcher writes.
  const win::Handle copy(::CreateFileW(to.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (copy.valid() && ::FlushFileBuffers(copy.get())) return {};
  // A read-only copy cannot be opened for writing: flush through a handle that may write its
  // attributes only after clearing the attribute for a moment.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(to.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    bool done = false;
    {
      const win::Handle writable(::CreateFileW(to.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
      done = writable.valid() && ::FlushFileBuffers(writable.get());
    }
    ::SetFileAttributesW(to.c_str(), attributes);
    if (done) return {};
  }
  const std::string text = last_os_error_text();
  ::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(to.c_str());
  return fail(text);
}

Status keep_copy_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  bool linkable = false;
  {
    // A file with other names would share its later changes with the kept one: only a plain
    // file with one name is linked.
    const win::Handle file(::CreateFileW(from.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    linkable = file.valid() && ::GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks == 1 &&
               (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  }
  if (linkable) {
    if (::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return {};
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return fail(last_os_error_text());
  }
  return copy_file_new(from, to);
}

Result<bool> create_folder(const std::filesystem::path& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;
  return fail(last_os_error_text());
}

// A reparse point (symbolic link, junction, mount point) counts as a link: it may lead anywhere.
Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return EntryKind::Absent;
    return fail(last_os_error_text());
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  return EntryKind::Other;
}

// A byte-range lock, refused to another handle of this process as to any other process. Wine's
// server mirrors it as a record lock on the file, which is what a Linux launcher takes.
Result<FileLock> FileLock::acquire(const std::filesystem::path& file, std::string_view busy_text) {
  const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_os_error_text());
  // Kernel handles carry 32 significant bits (the documented HandleToLong/LongToHandle pair).
  FileLock lock(HandleToLong(handle));
  OVERLAPPED first_byte{};
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte) == 0) {
    if (::GetLastError() == ERROR_LOCK_VIOLATION) return fail(std::string(busy_text));
    return fail(last_os_error_text());
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) ::CloseHandle(LongToHandle(fd_));
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the handle releases the lock.
FileLock::~FileLock() {
  if (fd_ != -1) ::CloseHandle(LongToHandle(fd_));
}

// The read-only attribute is how a Windows user protects a file from being written.
bool is_write_protected(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace nk::platform
