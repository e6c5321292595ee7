/*
 * Implements files, locks and folder operations on Linux system calls. A File or FileLock owns one
 * descriptor, with -1 for none, and closes it when destroyed. Opening goes through `open_fd`, and
 * the stricter opens then check the descriptor itself, so what was checked is what gets used.
 * Failures carry the system's text, which must be taken from errno before another call changes it.
 * For a lasting replacement, write and `sync` the new file, call `replace_file`, then
 * `sync_folder`.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/file.hpp"

namespace nk::platform {
namespace {

// A signal can interrupt an open, which is then tried again. O_CLOEXEC keeps the descriptor from
// programs started later. `mode` matters just with O_CREAT, and the umask still reduces it.
Result<int> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error_text());
  return fd;
}

FileStatus status_of(const struct stat& st) {
  FileStatus out;
  out.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Directory : FileKind::Other;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  out.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  return out;
}

}  // namespace

// Follows symbolic links, unlike `entry_kind`, which reports the link itself.
Result<FileStatus> file_status(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error_text());
  return status_of(st);
}

std::int64_t wall_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

Result<File> File::open_read(const std::filesystem::path& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, possibly forever.
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK, 0);
  if (!fd) return fail(fd.error());
  // A folder opens fine on POSIX; reading it would fail later with EISDIR. Fail now, as the
  // open of a folder fails on other systems.
  struct stat st {};
  if (::fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(*fd);
    return fail(os_error_text(EISDIR));
  }
  ::posix_fadvise(*fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return File(*fd);
}

// O_NOFOLLOW refuses a symbolic link as the last part of the path; links in the folders before it
// are still followed.
Result<File> File::open_read_regular(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
  if (!fd) return fail(fd.error());
  // From here `file` owns the descriptor, so the early returns below close it.
  File file(*fd);
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
  return file;
}

// An existing file loses its content at the open, before anything new is written.
Result<File> File::create_truncate(const std::filesystem::path& path) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return fail(fd.error());
  return File(*fd);
}

// O_EXCL makes the open fail when the name exists in any form, even as a dangling link, so nothing
// is ever overwritten.
Result<File> File::create_new(const std::filesystem::path& path, Readers readers) {
  auto fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, readers == Readers::OwnerOnly ? 0600 : 0666);
  if (!fd) return fail(fd.error());
  return File(*fd);
}

Result<File> File::open_append(const std::filesystem::path& path) {
  // Without O_NONBLOCK the open of a FIFO would wait for its other end.
  auto fd = open_fd(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0);
  if (!fd) return fail(fd.error());
  File file(*fd);
  struct stat st {};
  if (::fstat(*fd, &st) != 0) return fail(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return fail(os_error_text(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
  // A second hard link would mean that appending also changes a file known under another name.
  if (st.st_nlink != 1) return fail(os_error_text(std::errc::too_many_links));
  if (st.st_uid != ::geteuid()) return fail(os_error_text(std::errc::operation_not_permitted));
  // Back to blocking writes, as every other file of the launcher.
  if (const int flags = ::fcntl(*fd, F_GETFL); flags < 0 || ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(last_os_error_text());
  }
  return file;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first; its descriptor would otherwise leak.
    if (handle_ >= 0) ::close(fd());
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(fd());
}

// May deliver fewer bytes than asked; 0 means the end of the file when `size` is not 0.
Result<std::size_t> File::read(void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

// Leaves the file position alone, so it can be mixed with `read`.
Result<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::pread(fd(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

// One write may take just a part: if 4 of 10 bytes go out, the loop continues at byte 4 with 6
// left. After a failure, some bytes may already be in the file.
Status File::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd(), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Leaves the file position alone. On Linux a file opened with O_APPEND gets the bytes at its end,
// whatever `offset` says.
Status File::write_all_at(std::uint64_t offset, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd(), data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status File::sync() {
  if (::fsync(fd()) != 0) return fail(last_os_error_text());
  return {};
}

// Starts writing changed pages to disk and promises nothing: metadata is not covered, so lasting
// data still needs `sync`.
void File::start_writeback() {
  // Offset 0 and length 0 cover the whole file; pages already under writeback are skipped.
  (void)::sync_file_range(fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status File::copy_access_from(const std::filesystem::path& model) {
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0) return fail(last_os_error_text());
  // The mask drops the file type bits: 0100755 becomes 0755. Unlike the mode given to an open,
  // this one is not reduced by the umask.
  if (::fchmod(fd(), st.st_mode & 07777) != 0) return fail(last_os_error_text());
  return {};
}

Result<FileStatus> File::status() const {
  struct stat st {};
  if (::fstat(fd(), &st) != 0) return fail(last_os_error_text());
  return status_of(st);
}

void File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd(), static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

Status File::truncate_to_empty() {
  if (::ftruncate(fd(), 0) != 0) return fail(last_os_error_text());
  // Truncating does not move the file position; a write at the old one would leave a gap of zero
  // bytes before it.
  if (::lseek(fd(), 0, SEEK_SET) < 0) return fail(last_os_error_text());
  return {};
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd(), &st) != 0) return fail(last_os_error_text());
  return static_cast<std::uint64_t>(st.st_size);
}

Status File::close() {
  if (handle_ < 0) return {};
  // The handle is given up before the close, so neither a second `close` nor the destructor
  // touches a number the system may have handed out again.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // On Linux the descriptor is gone even after EINTR, so that counts as closed and must not be
  // retried.
  if (::close(fd) != 0 && errno != EINTR) return fail(last_os_error_text());
  return {};
}

// The rename is atomic: other programs find the old file or the new one under `to`. Both paths
// must lie on one file system.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

// Works across file systems, but is not atomic as `replace_file` is: a failure midway can leave
// `to` incomplete.
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

// Makes new, renamed and removed names in the folder last through a crash; syncing a file does not
// cover its name. An empty path, as the parent of a bare file name, means the current folder.
Status sync_folder(const std::filesystem::path& folder) {
  auto fd = open_fd(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return fail(fd.error());
  const int rc = ::fsync(*fd);
  // Kept aside because the close below may change errno.
  const int saved = errno;
  ::close(*fd);
  if (rc != 0) return fail(os_error_text(saved));
  return {};
}

// Flushes the whole file system that holds `path`, which can replace many single syncs.
Status sync_file_system(const std::filesystem::path& path) {
  auto fd = open_fd(path.empty() ? std::filesystem::path(".") : path, O_RDONLY, 0);
  if (!fd) return fail(fd.error());
  const int rc = ::syncfs(*fd);
  const int saved = errno;
  ::close(*fd);
  if (rc != 0) return fail(os_error_text(saved));
  return {};
}

Status copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = File::open_read(from);
  if (!source) return fail(source.error());
  // If `to` exists, this fails and returns before the cleanup below, so a file made by someone
  // else is not deleted.
  auto copy = File::create_new(to);
  if (!copy) return fail(copy.error());
  (void)copy->copy_access_from(from);  // a backup that lost its mode still holds the bytes
  constexpr std::size_t kStep = 1024 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kStep);
  // The lambda gathers the failures of reading, writing and closing in one result, so a single
  // cleanup serves them all.
  auto copied = [&]() -> Status {
    for (;;) {
      auto got = source->read(buffer.get(), kStep);
      if (!got) return fail(got.error());
      if (*got == 0) break;
      if (auto written = copy->write_all(buffer.get(), *got); !written) return written;
    }
    // Part of the result, since some file systems report a failed write no sooner than at the
    // close.
    return copy->close();
  }();
  if (!copied) {
    (void)copy->close();
    ::unlink(to.c_str());
  }
  return copied;
}

// A link costs no copying but shares the file's content: `to` keeps the old bytes when `from` is
// replaced by a rename, not when `from` is written in place.
Status keep_copy_new(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  // A file with other names would share its later changes with the kept one: only a plain
  // file with one name is linked.
  if (::lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    if (::link(from.c_str(), to.c_str()) == 0) return {};
    // A taken name is final. Other failures, such as a file system without hard links, fall
    // through to the copy.
    if (errno == EEXIST) return fail(last_os_error_text());
  }
  return copy_file_new(from, to);
}

// False means that the name is taken, not that it is a folder; `entry_kind` can tell.
Result<bool> create_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(last_os_error_text());
}

Result<EntryKind> entry_kind(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing entry is an answer; other errors, such as a folder that may not be searched, are
    // failures.
    if (errno == ENOENT) return EntryKind::Absent;
    return fail(last_os_error_text());
  }
  if (S_ISLNK(st.st_mode)) return EntryKind::Link;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

// An open file description's lock (not flock): it is refused to a second open of this process
// too, and it meets the record locks through which Wine's server shows Windows programs' locks.
Result<FileLock> FileLock::acquire(const std::filesystem::path& file, std::string_view busy_text) {
  auto fd = open_fd(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (!fd) return fail(fd.error());
  // Owning the descriptor from here on, `lock` closes it when locking fails. The file itself stays
  // on disk.
  FileLock lock(*fd);
  // The braces also zero l_pid, which F_OFD_SETLK requires.
  struct flock first_byte {};
  first_byte.l_type = F_WRLCK;
  first_byte.l_whence = SEEK_SET;
  first_byte.l_start = 0;
  // One byte is enough, and it need not exist: a range beyond the end can be locked, so an empty
  // file works.
  first_byte.l_len = 1;
  // Does not wait: a lock held elsewhere is reported at once with the caller's `busy_text`.
  if (::fcntl(*fd, F_OFD_SETLK, &first_byte) != 0) {
    if (errno == EAGAIN || errno == EACCES) return fail(std::string(busy_text));
    return fail(last_os_error_text());
  }
  return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Gives up the lock held so far before taking over the other.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool is_write_protected(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The mode is tested as well because `access` lets root write regardless: 0444 & 0222 is 0, so
  // such a file counts as protected for root too.
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

}  // namespace nk::platform
