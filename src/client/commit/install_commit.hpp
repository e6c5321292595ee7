#pragma once
// The commit stage of a run: files whose digest matched are backed up (when they replace a
// file) and renamed into place on a thread of their own, so flushing overlaps the transfers.
// Files are committed in groups: the group's new files and backups are made durable with one
// flush of the file system, then renamed, so a target holds its old content or its new one at
// every instant without paying one flush per file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "client/check/quick_check_memory.hpp"
#include "client/plan/update_plan.hpp"

namespace nk {

class InstallCommitter {
 public:
  InstallCommitter(std::filesystem::path client_dir, std::filesystem::path temp_folder);
  ~InstallCommitter();
  InstallCommitter(const InstallCommitter&) = delete;
  InstallCommitter& operator=(const InstallCommitter&) = delete;

  // `file` must outlive the committer; its part file is closed and its digest matched.
  void submit(const PlannedFile& file, std::filesystem::path part);
  // Waits for everything submitted, then makes the renames durable.
  void finish();
  // A stop: what waits is dropped (its part files stay for the next run); answers at once
  // after the file in hand.
  void abandon();

  std::uint64_t installed() const { return installed_.load(); }
  // Index of the earliest failing entry so far, or SIZE_MAX.
  std::size_t first_failure_index() const { return first_failure_index_.load(); }
  std::optional<EntryFailure> failure() const;

 private:
  struct Item {
    const PlannedFile* file;
    std::filesystem::path part;
    // The backup made for this file; removed again when the file cannot be placed, so a failed
    // try never leaves a copy behind (each retry would add another).
    std::optional<std::filesystem::path> backup;
  };
  void work();
  bool group_ready() const;  // under the lock
  void commit_group(std::vector<Item>& group);
  // A file's folders and the backup of what it replaces; then its rename into place.
  Status prepare(Item& item);
  Status place(const Item& item);
  Result<std::filesystem::path> back_up(const PlannedFile& file);
  void drop_backup(Item& item);
  // A failure of `file`'s install, naming the program that holds it when one does.
  std::string failure_text(const PlannedFile& file, std::string system_text) const;
  void record_failure(const PlannedFile& file, std::string text);

  std::filesystem::path client_dir_;
  std::filesystem::path temp_folder_;
  // What is installed was checked against its digest: the next quick check need not read it.
  QuickCheckMemory memory_;
  std::optional<std::filesystem::path> backup_root_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  std::chrono::steady_clock::time_point last_group_{};  // when the last group was taken
  bool busy_ = false;
  bool closing_ = false;
  bool flush_requested_ = false;
  bool flushed_ = false;
  std::atomic<bool> abandoned_{false};
  std::atomic<std::uint64_t> installed_{0};
  std::atomic<std::size_t> first_failure_index_{SIZE_MAX};
  std::optional<EntryFailure> failure_;
  std::thread thread_;
};

}  // namespace nk
