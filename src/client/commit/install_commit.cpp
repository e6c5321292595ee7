#include "client/commit/install_commit.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "client/folder/client_folder.hpp"
#include "client/folder/file_in_use.hpp"
#include "client/folder/folder_exists.hpp"
#include "client/folder/own_names.hpp"
#include "client/folder/manifest_paths.hpp"
#include "client/transfer/part_file.hpp"
#include "core/guarded.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/file.hpp"
#include "platform/thread_priority.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

// A flush of the file system costs tens of milliseconds whatever it writes (the disk's own
// cache is flushed too), so files that arrive while one is due wait for the next: at most one
// flush per interval, each for everything that came meanwhile. Short enough that the last group
// of a run is small and files land as they come; a group holds at most so many files.
constexpr std::chrono::milliseconds kFlushInterval{100};
constexpr std::size_t kGroupFiles = 1024;

// "%Y-%m-%d_%H-%M-%S" in the computer's time zone.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  const bool known = localtime_s(&local, &now) == 0;
#else
  const bool known = localtime_r(&now, &local) != nullptr;
#endif
  std::array<char, 32> text{};
  const std::size_t length = known ? std::strftime(text.data(), text.size(), "%Y-%m-%d_%H-%M-%S", &local) : 0;
  return std::string(text.data(), length);
}

Status create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(platform::os_error_text(ec));
  return {};
}

}  // namespace

InstallCommitter::InstallCommitter(fs::path client_dir, fs::path temp_folder)
    : client_dir_(std::move(client_dir)), temp_folder_(std::move(temp_folder)), memory_(platform::path_text(client_dir_)), thread_([this] { work(); }) {}

InstallCommitter::~InstallCommitter() {
  {
    std::lock_guard lock(mutex_);
    stage_ = Stage::Closing;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void InstallCommitter::submit(const PlannedFile& file, fs::path part) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::Abandoning || stage_ == Stage::Abandoned) return;
    first = queue_.empty();
    queue_.push_back({file, std::move(part), std::nullopt});
  }
  // A queue that already holds files has its wake-up due at the group's time; waking the
  // thread for every file would only take the core from the transfers.
  if (first) wake_.notify_all();
}

bool InstallCommitter::group_ready() const {
  return !queue_.empty() && std::chrono::steady_clock::now() - last_group_ >= kFlushInterval;
}

bool InstallCommitter::woken() const {
  return stage_ == Stage::Closing || stage_ == Stage::Finishing || stage_ == Stage::Abandoning || group_ready();
}

bool InstallCommitter::abandoning() const {
  std::lock_guard lock(mutex_);
  return stage_ == Stage::Abandoning;
}

void InstallCommitter::finish() {
  std::unique_lock lock(mutex_);
  stage_ = Stage::Finishing;
  wake_.notify_all();
  idle_.wait(lock, [&] { return stage_ == Stage::Finished; });
}

void InstallCommitter::abandon() {
  std::unique_lock lock(mutex_);
  stage_ = Stage::Abandoning;
  queue_.clear();
  wake_.notify_all();
  idle_.wait(lock, [&] { return stage_ == Stage::Abandoned; });
}

std::uint64_t InstallCommitter::installed() const {
  std::lock_guard lock(mutex_);
  return installed_;
}

std::size_t InstallCommitter::first_failure_index() const {
  std::lock_guard lock(mutex_);
  return failure_ ? failure_->index : SIZE_MAX;
}

std::optional<EntryFailure> InstallCommitter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void InstallCommitter::record_failure(const PlannedFile& file, std::string text) {
  std::lock_guard lock(mutex_);
  keep_earliest(failure_, EntryFailure{file.index, std::move(text), false});
}

void InstallCommitter::work() {
  platform::mark_thread_as_batch_work();
  for (;;) {
    std::vector<Item> group;
    {
      std::unique_lock lock(mutex_);
      while (!woken()) {
        if (queue_.empty()) {
          wake_.wait(lock);
        } else {
          wake_.wait_until(lock, last_group_ + kFlushInterval);
        }
      }
      if (stage_ == Stage::Abandoning) {
        stage_ = Stage::Abandoned;
        idle_.notify_all();
        continue;
      }
      if (queue_.empty() && stage_ == Stage::Finishing) {
        const bool any = installed_ > 0;
        lock.unlock();
        // The renames themselves become durable here, once for the whole run.
        if (any) (void)platform::sync_file_system(client_dir_);
        if (any) (void)memory_.save();  // only a cache: a failure costs a read later
        lock.lock();
        stage_ = Stage::Finished;
        idle_.notify_all();
        continue;
      }
      if (queue_.empty()) return;  // closing
      while (!queue_.empty() && group.size() < kGroupFiles) {
        group.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      last_group_ = std::chrono::steady_clock::now();
    }
    commit_group(group);
  }
}

Result<fs::path> InstallCommitter::back_up(const PlannedFile& file) {
  if (!backup_root_) {
    NK_TRY_VALUE(root, own_folder(client_dir_, kBackupFolderName));
    backup_root_ = root;
  }
  // A folder cannot be copied as a file; say so in the system's words, as opening it would.
  std::error_code ec;
  const fs::path target = file.target_path();
  if (fs::is_directory(target, ec)) return fail(platform::os_error_text(std::errc::is_a_directory));
  const std::string stamp = local_stamp();
  // A backup never replaces another: a second backup of the same file within the same second
  // goes to the next free stamp folder ("<stamp>_2", ...).
  for (int round = 1; round < 1000; ++round) {
    const std::string folder = round == 1 ? stamp : stamp + "_" + std::to_string(round);
    const fs::path backup = platform::fs_path(append_path_components(platform::path_text(*backup_root_ / folder), file.relative));
    if (auto kind = platform::entry_kind(backup); kind && *kind != platform::EntryKind::Absent) continue;
    if (auto made = create_folders(backup.parent_path()); !made) return fail(made.error());
    if (auto kept = platform::keep_copy_new(target, backup); !kept) return fail(kept.error());
    return backup;
  }
  return fail(platform::os_error_text(EEXIST));
}

void InstallCommitter::commit_group(std::vector<Item>& group) {
  std::vector<Item*> ready;
  for (Item& item : group) {
    if (abandoning()) return;
    // Whatever goes wrong with one file is that file's failure, never the end of this thread.
    auto prepared = guarded([&] { return prepare(item); });
    if (!prepared) {
      record_failure(item.file, std::move(prepared.error()));
      continue;
    }
    ready.push_back(&item);
  }
  if (ready.empty()) return;
  // New contents and backups reach the disk before any of them replaces a file.
  if (auto synced = guarded([&] { return platform::sync_file_system(temp_folder_); }); !synced) {
    for (Item* item : ready) {
      drop_backup(*item);
      record_failure(item->file, synced.error());
    }
    return;
  }
  for (Item* item : ready) {
    if (auto placed = guarded([&] { return place(*item); }); !placed) {
      drop_backup(*item);
      record_failure(item->file, failure_text(item->file, std::move(placed.error())));
    }
  }
}

// The backup and the folders made for it alone (a folder still holding anything stays).
void InstallCommitter::drop_backup(Item& item) {
  if (!item.backup || !backup_root_) return;
  std::error_code ignored;
  fs::remove(*item.backup, ignored);
  for (fs::path folder = item.backup->parent_path(); folder != *backup_root_ && folder.has_relative_path();
       folder = folder.parent_path()) {
    if (!fs::remove(folder, ignored)) break;
  }
  item.backup.reset();
}

std::string InstallCommitter::failure_text(const PlannedFile& file, std::string system_text) const {
  if (auto held = file_in_use_text(file.target_path(), file.relative, client_dir_)) return std::move(*held);
  return system_text;
}

Status InstallCommitter::prepare(Item& item) {
  const fs::path target = item.file.target_path();
  NK_TRY(create_folders(target.parent_path()));
  if (attributes_readable(target)) {
    // A file another program holds cannot be replaced now. Asked before the backup is made:
    // a backup linked to a held file could not be removed again either.
    if (auto held = file_in_use_text(target, item.file.relative, client_dir_)) return fail(std::move(*held));
    NK_TRY_VALUE(backup, back_up(item.file));
    item.backup = std::move(backup);
  }
  return {};
}

Status InstallCommitter::place(const Item& item) {
  NK_TRY(platform::replace_file(item.part, item.file.target_path()));
  std::error_code ignored;
  fs::remove(part_record_path(item.part), ignored);
  // Its content was checked against the digest, so there is one.
  if (const auto& digest = item.file.sha256.value()) (void)memory_.remember_installed(item.file.relative, *digest);
  std::lock_guard lock(mutex_);
  ++installed_;
  return {};
}

}  // namespace nk
