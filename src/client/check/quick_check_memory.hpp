#pragma once
// What earlier checks learned about the files of one client folder: for each file its status
// (size, both time stamps, inode, device) and the digest its content had then. A file whose
// status is unchanged is taken as unchanged without reading it, so a start-up check of an
// unchanged client reads no file content at all.
//
// The memory lives in the launcher's state folder, one file per client folder. It is only a
// help: a memory that cannot be read, is damaged, or was made for another folder is ignored,
// and a failure to write it fails nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"

namespace nk {

struct RememberedFile {
  platform::Sha256Digest sha256;  // of the content
  platform::FileStatus status;
  std::int64_t checked_at_ns = 0;  // the clock just before `status` was read
};

// True when `remembered` may stand for a file whose status is now `now`: the status is the
// same, and both time stamps lie in a whole second before the one in which the file was
// checked. A file changed within that second can keep all its time stamps on a file system
// that stores whole seconds only, so it is read again.
bool may_trust(const RememberedFile& remembered, const platform::FileStatus& now);

// Remembered files by key. The keys are kept side by side in large blocks rather than in a
// heap block each: a memory of a hundred thousand files is 5 MB smaller that way. A key
// forgotten leaves its bytes in the block until the memory goes.
class RememberedFiles {
 public:
  const RememberedFile* find(std::string_view key) const;
  void put(std::string_view key, RememberedFile file);
  // Forgets every file whose key `keep` does not answer true for; answers how many.
  std::size_t keep_only(const std::function<bool(std::string_view key)>& keep);
  std::size_t size() const { return files_.size(); }
  auto begin() const { return files_.begin(); }
  auto end() const { return files_.end(); }

 private:
  std::string_view store(std::string_view key);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t free_size_ = 0;
  std::unordered_map<std::string_view, RememberedFile> files_;
};

class QuickCheckMemory {
 public:
  // Loads the memory of `client_dir` (the folder's text as the settings hold it). Empty when
  // there is none or it is not to be trusted.
  explicit QuickCheckMemory(std::string_view client_dir);
  QuickCheckMemory(const QuickCheckMemory&) = delete;
  QuickCheckMemory& operator=(const QuickCheckMemory&) = delete;

  // Any thread, as every member below. Files are keyed by manifest_file_key, so the aliases of
  // one file share what is remembered of it.
  std::optional<RememberedFile> find(std::string_view key) const;
  void remember(std::string_view key, RememberedFile file);
  // Forgets every file whose key `keep` does not answer true for.
  void keep_only(const std::function<bool(std::string_view key)>& keep);
  std::size_t size() const;

  // After an install renamed a file into place: `sha256` is the digest its content was checked
  // against. The file's status is read now.
  Status remember_installed(std::string_view manifest_path, const platform::Sha256Digest& sha256);

  // Writes the memory (temporary file, then a rename) when anything changed since it was loaded.
  Status save();

  // Where the memory of `client_dir` is kept; none without a state folder.
  static std::optional<std::filesystem::path> file_for(std::string_view client_dir);

 private:
  std::string folder_;  // absolute text of the client folder
  std::optional<platform::FileStatus> folder_status_;
  std::optional<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  RememberedFiles files_;
  bool changed_ = false;
};

// One installed file, for a caller without a memory at hand: load, remember, save.
Status remember_installed(std::string_view client_dir, std::string_view manifest_path,
                          const platform::Sha256Digest& sha256);

}  // namespace nk
