#pragma once
// Files opened for streaming reads and writes. One implementation per OS.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk::platform {

// An open file. Reads share the file with other programs (they may read, write and delete it
// meanwhile). Every failure is the system's "{message} (os error {n})" text.
class File {
 public:
  static Result<File> open_read(const std::filesystem::path& path);
  // Creates the file or truncates an existing one.
  static Result<File> create_truncate(const std::filesystem::path& path);
  // Creates a file that must not exist yet, with the given permission bits (POSIX; ignored elsewhere).
  static Result<File> create_new(const std::filesystem::path& path, unsigned permissions = 0666);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to `size` bytes; 0 means the end of the file.
  Result<std::size_t> read(void* buffer, std::size_t size);
  Status write_all(const void* data, std::size_t size);
  Status write_all(std::string_view data) { return write_all(data.data(), data.size()); }
  // Forces the written bytes to the storage device.
  Status sync();
  // Asks the system to start writing the bytes written so far to the device, without waiting,
  // so a later sync() finds little left to do. Only a hint: where unsupported it does nothing.
  void start_writeback();
  Status set_permissions(unsigned permissions);
  Status close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Renames `from` over `to`, replacing it in one step.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the file `from` to `to`, replacing `to` when it exists.
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a finished rename inside `folder` durable.
Status sync_folder(const std::filesystem::path& folder);

// True when the existing file at `path` may not be written: the user took its write permission
// away. The settings store refuses to replace such a file rather than silently override the user.
bool is_write_protected(const std::filesystem::path& path);

}  // namespace nk::platform
