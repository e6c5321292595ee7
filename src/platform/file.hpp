#pragma once
// Files opened for streaming reads and writes. One implementation per OS.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk::platform {

enum class FileKind { Regular, Directory, Other };

// What the system tells about a file without reading it. Together, size, both time stamps,
// inode and device change whenever anything writes to the file or puts another file in its place.
struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // content last written, nanoseconds since 1970
  std::int64_t changed_ns = 0;   // content or attributes last changed (not settable by programs)
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const FileStatus&) const = default;
};

// Follows links. Fails with the system's text when the file cannot be reached.
Result<FileStatus> file_status(const std::filesystem::path& path);

// The system clock in nanoseconds since 1970, the clock the file time stamps follow.
std::int64_t wall_clock_ns();

// An open file. Reads share the file with other programs (they may read, write and delete it
// meanwhile). Every failure is the system's "{message} (os error {n})" text.
class File {
 public:
  // Never waits for a writer: a FIFO or a device opens at once (check status() before reading).
  static Result<File> open_read(const std::filesystem::path& path);
  // Opens a regular file for reading, never through a link: a link, a folder, a FIFO or a
  // device at `path` fails (without waiting for a FIFO's writer).
  static Result<File> open_read_regular(const std::filesystem::path& path);
  // Creates the file or truncates an existing one.
  static Result<File> create_truncate(const std::filesystem::path& path);
  // Who may read a new file: everyone the system lets (the usual), or its owner alone (secrets).
  enum class Readers { Usual, OwnerOnly };
  // Creates a file that must not exist yet, never through a link.
  static Result<File> create_new(const std::filesystem::path& path, Readers readers = Readers::Usual);
  // Opens an existing file for reading and for writing at its end, never through a link, and
  // only a regular file with no other name (a second name could be a file elsewhere that the
  // writes would change) owned by the user running the launcher.
  static Result<File> open_append(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to `size` bytes; 0 means the end of the file.
  Result<std::size_t> read(void* buffer, std::size_t size);
  // Reads up to `size` bytes at `offset` without moving the position of read(); 0 at the end.
  Result<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t size);
  Status write_all(const void* data, std::size_t size);
  Status write_all(std::string_view data) { return write_all(data.data(), data.size()); }
  // Writes all of `data` at `offset` without moving the position of write().
  Status write_all_at(std::uint64_t offset, std::string_view data);
  // Forces the written bytes to the storage device.
  Status sync();
  // Asks the system to start writing the bytes written so far to the device, without waiting,
  // so a later sync() finds little left to do. Only a hint: where unsupported it does nothing.
  void start_writeback();
  // Gives this file the access rights of the file at `model` (who may read and write it).
  Status copy_access_from(const std::filesystem::path& model);
  // The status of the open file itself, whatever the path names meanwhile.
  Result<FileStatus> status() const;
  // The same for `length` bytes from `offset` only: cheap to repeat on a growing file.
  void start_writeback(std::uint64_t offset, std::uint64_t length);
  // Empties the file and writes from its start again.
  Status truncate_to_empty();
  Result<std::uint64_t> size() const;
  Status close();

 private:
  // The system's handle for the open file, held as a number so this header names no OS type.
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
  int fd() const { return static_cast<int>(handle_); }
};

// Renames `from` over `to`, replacing it in one step.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` to `to`, replacing `to` when it exists.
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a finished rename inside `folder` durable.
Status sync_folder(const std::filesystem::path& folder);

// Makes everything written to the file system that holds `path` durable in one go: cheaper
// than one flush per file when many files were written.
Status sync_file_system(const std::filesystem::path& path);

// Copies `from` to `to`, which must not exist yet (a link there is not followed). A copy that
// breaks off is removed, and the failure is the system's text for its real cause.
Status copy_file_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps what `from` holds now at `to` (which must not exist yet) for as long as `to` exists:
// a second name for the same file where the file system allows one, so nothing is copied and
// a rename that later replaces `from` leaves the old content to `to` alone. A file that
// already has other names, or one on a file system without links, is copied instead.
Status keep_copy_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates the folder `path` (not its parents); false when something already has that name.
Result<bool> create_folder(const std::filesystem::path& path);

// What lies at `path` itself, a link not followed.
enum class EntryKind { Absent, Folder, Link, Other };
Result<EntryKind> entry_kind(const std::filesystem::path& path);

// An exclusive lock on a file (made when absent, never through a link), held until destroyed;
// other processes, and other locks of this one, that ask for it meanwhile are refused at once.
// It is a lock on the file's first byte on both systems, the one kind that a Linux program and
// a Windows program under Wine see alike on one file system; the system lets go of it when the
// holder ends, however it ends.
class FileLock {
 public:
  // Fails with `busy_text` when the lock is held elsewhere, else with the system's text.
  static Result<FileLock> acquire(const std::filesystem::path& file, std::string_view busy_text);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when the existing file at `path` may not be written: the user took its write permission
// away. The settings store refuses to replace such a file rather than silently override the user.
bool is_write_protected(const std::filesystem::path& path);

}  // namespace nk::platform
