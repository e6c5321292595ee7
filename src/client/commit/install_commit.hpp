#pragma once
// The commit stage of a run: files whose digest matched are backed up (when they replace a
// file) and renamed into place on a thread of their own, so flushing overlaps the transfers.
// Files are committed in groups: the group's new files and backups are made durable with one
// flush of the file system, then renamed, so a target holds its old content or its new one at
// every instant without paying one flush per file.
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

// Its calls come from the run's thread; finish() or abandon() ends the committing, once.
class InstallCommitter {
 public:
  InstallCommitter(std::filesystem::path client_dir, std::filesystem::path temp_folder);
  ~InstallCommitter();
  InstallCommitter(const InstallCommitter&) = delete;
  InstallCommitter& operator=(const InstallCommitter&) = delete;

  // `file`'s part file is closed and its digest matched. The committer keeps its own copy of
  // `file` until it is placed, so nothing the caller holds need outlive it.
  void submit(const PlannedFile& file, std::filesystem::path part);
  // Waits for everything submitted, then makes the renames durable.
  void finish();
  // A stop: what waits is dropped (its part files stay for the next run); answers at once
  // after the file in hand.
  void abandon();

  std::uint64_t installed() const;
  // Index of the earliest failing entry so far, or SIZE_MAX.
  std::size_t first_failure_index() const;
  std::optional<EntryFailure> failure() const;

 private:
  // Where the committing is. The run's thread asks for a change (Finishing, Abandoning,
  // Closing); the committing thread answers it (Finished, Abandoned) between two groups.
  enum class Stage {
    Open,        // files come and are committed in groups
    Finishing,   // the last group, then one flush that makes the renames durable
    Finished,
    Abandoning,  // a stop: what waits is dropped, the group in hand ends after its file
    Abandoned,
    Closing,     // the committer goes: what waits is committed, then the thread ends
  };
  struct Item {
    PlannedFile file;
    std::filesystem::path part;
    // The backup made for this file; removed again when the file cannot be placed, so a failed
    // try never leaves a copy behind (each retry would add another).
    std::optional<std::filesystem::path> backup;
  };
  void work();
  // Under the lock: the stage asks the committing thread for an answer, or a group is due.
  bool woken() const;
  bool group_ready() const;
  bool abandoning() const;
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
  Stage stage_ = Stage::Open;
  std::uint64_t installed_ = 0;
  std::optional<EntryFailure> failure_;
  // Last: the committing thread starts once everything above is ready.
  std::thread thread_;
};

}  // namespace nk
