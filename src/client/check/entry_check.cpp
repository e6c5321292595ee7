#include "client/check/entry_check.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "client/folder/file_in_use.hpp"
#include "client/folder/first_entries.hpp"
#include "client/folder/manifest_paths.hpp"
#include "core/guarded.hpp"
#include "client/check/quick_check_memory.hpp"
#include "client/control/run_failure.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "client/control/read_buffer.hpp"

namespace nk {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A file to read: a regular file (or a folder, whose open fails with the system's text) that
// the first entry naming it lists. Its target's path is made again when it is read: a client
// of many files would hold one for every file otherwise.
struct Job {
  std::size_t index = 0;
  std::uint64_t size = 0;
};

// What the memory learned goes straight into it: a client of many files would otherwise hold
// every digest twice until the end. Failures are kept apart, being few.
struct JobOutcome {
  std::optional<EntryState> state;
  std::string in_use;  // for InUse
  bool read = false;
  bool learned = false;
};

Result<std::string> target_of(std::string_view client_dir, const ManifestFile& entry) {
  return join_manifest_path(client_dir, entry.path);
}

// The progress that all reading threads share.
class SharedProgress {
 public:
  SharedProgress(RunControl& control, RunProgress start) : control_(control), progress_(std::move(start)) {
    control_.report(progress_);
  }
  void begin(const std::string& path) {
    std::lock_guard lock(mutex_);
    progress_.current.push_back(path);
    control_.report(progress_);
  }
  void add_bytes(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    progress_.bytes_done += bytes;
    control_.report(progress_);
  }
  void end(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = std::ranges::find(progress_.current, path); it != progress_.current.end()) {
      progress_.current.erase(it);
    }
    ++progress_.files_done;
    control_.report(progress_);
  }
  void finish() {
    std::lock_guard lock(mutex_);
    progress_.current.clear();
    control_.report(progress_);
    control_.flush();
  }

 private:
  RunControl& control_;
  std::mutex mutex_;
  RunProgress progress_;
};

void lower_to(std::atomic<std::size_t>& value, std::size_t candidate) {
  std::size_t current = value.load();
  while (candidate < current && !value.compare_exchange_weak(current, candidate)) {
  }
}

unsigned thread_count(unsigned asked, std::size_t jobs) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned wanted = asked == 0 ? cores : asked;
  return static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(jobs, 1)));
}

}  // namespace

Result<std::optional<FileDigest>> read_file_digest(const std::filesystem::path& path, std::span<char> buffer,
                                                   const std::function<bool(std::size_t)>& after_chunk) {
  NK_TRY_VALUE(file, platform::File::open_read(path));
  NK_TRY_VALUE(before, file.status());
  if (before.kind != platform::FileKind::Regular) return std::optional<FileDigest>();
  platform::Sha256 hash;
  for (;;) {
    NK_TRY_VALUE(got, file.read(buffer.data(), buffer.size()));
    if (got == 0) break;
    hash.update(buffer.data(), got);
    if (!after_chunk(got)) return fail(std::string(kRunStopped));
  }
  auto after = file.status();
  FileDigest digest;
  digest.sha256 = hash.finish();
  digest.status = before;
  digest.unchanged_while_read = after && *after == before;
  return std::optional<FileDigest>(std::move(digest));
}

Result<EntryChecks> classify_entries(std::string_view client_dir, std::span<const ManifestFile> entries,
                                     CheckMode mode, RunControl& control, unsigned threads) {
  std::vector<const ManifestFile*> listed;
  listed.reserve(entries.size());
  for (const ManifestFile& entry : entries) listed.push_back(&entry);
  return classify_entries(client_dir, std::span<const ManifestFile* const>(listed), mode, control, threads);
}

namespace {

// One check of many entries, in its phases: what needs no reading is decided in manifest
// order (triage), the rest is read on several threads (ParallelReads), and the answers are
// gathered with what the memory keeps.
class ManifestCheck {
 public:
  ManifestCheck(std::string_view client_dir, std::span<const ManifestFile* const> entries, CheckMode mode,
                RunControl& control)
      : client_dir_(client_dir), entries_(entries), mode_(mode), control_(control), memory_(client_dir),
        same_file_([this](std::size_t i) -> std::string_view { return entries_[i]->path; }), still_known_(entries.size(), false) {
    out_.entries.resize(entries.size());
  }

  Stoppable<EntryChecks> run(unsigned threads);

 private:
  // The entries that need reading, the first refused path, and how many were decided without.
  struct Triage {
    std::vector<Job> jobs;
    std::optional<EntryFailure> path_failure;
    std::uint64_t decided = 0;
  };

  class ParallelReads;

  std::string key_of(std::size_t i) const { return manifest_file_key(entries_[i]->path).value_or(std::string()); }

  // Everything that needs no reading is decided here, in manifest order, so the first
  // invalid path stops the check where a check one entry after the other would stop.
  Stoppable<Triage> triage() {
    Triage out;
    out.jobs.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (control_.cancelled()) return run_stopped();
      const ManifestFile& entry = *entries_[i];
      auto target = target_of(client_dir_, entry);
      auto claimed = target ? same_file_.claim(entry.path, i) : fail(target.error());
      if (!claimed) {
        out.path_failure = EntryFailure{i, std::move(claimed.error()), false};
        break;
      }
      auto job = decide_unread(i, entry, *target, *claimed);
      if (!job) {
        ++out.decided;
        continue;
      }
      out.jobs.push_back(*job);
    }
    return out;
  }

  // The entry's state when it needs no reading (an alias, a missing or odd file, a file the
  // memory vouches for); else the read it needs.
  std::optional<Job> decide_unread(std::size_t i, const ManifestFile& entry, const std::string& target,
                                   const SameFileEntries::Claim& claimed) {
    const std::string& key = claimed.key;
    EntryCheck& check = out_.entries[i];
    check.decided_by = claimed.first;
    if (check.decided_by != i) return std::nullopt;
    auto status = platform::file_status(platform::fs_path(target));
    if (!status) {
      check.state = EntryState::Missing;
      return std::nullopt;
    }
    if (status->kind == platform::FileKind::Other) {
      check.state = EntryState::Modified;
      return std::nullopt;
    }
    if (mode_ == CheckMode::Quick && status->kind == platform::FileKind::Regular) {
      if (auto remembered = memory_.find(key); remembered && may_trust(*remembered, *status)) {
        check.state = entry.sha256.matches(remembered->sha256) ? EntryState::Ok : EntryState::Modified;
        still_known_[i] = true;
        return std::nullopt;
      }
    }
    return Job{i, status->kind == platform::FileKind::Regular ? status->size : 0};
  }

  // The answers of the reads, the aliases' states, and what the memory keeps for next time.
  void gather(ParallelReads& reads);

  std::string_view client_dir_;
  std::span<const ManifestFile* const> entries_;
  CheckMode mode_;
  RunControl& control_;
  QuickCheckMemory memory_;
  SameFileEntries same_file_;
  std::vector<bool> still_known_;  // by the index of the first entry
  EntryChecks out_;
};

// The files to read, on as many threads as asked, the largest first. A failure of an earlier
// entry decides the answer: later entries are not read, and their reads in hand end.
class ManifestCheck::ParallelReads {
 public:
  ParallelReads(ManifestCheck& check, std::vector<Job> jobs, const std::optional<EntryFailure>& path_failure)
      : check_(check), jobs_(std::move(jobs)), outcomes_(jobs_.size()),
        first_failure_(path_failure ? path_failure->index : kNone) {
    std::ranges::stable_sort(jobs_, [](const Job& a, const Job& b) { return a.size > b.size; });
  }

  void run(unsigned threads, std::uint64_t decided) {
    RunProgress start;
    start.phase = RunPhase::Checking;
    start.files_total = check_.entries_.size();
    start.files_done = decided;
    for (const Job& job : jobs_) start.bytes_total += job.size;
    SharedProgress progress(check_.control_, std::move(start));
    {
      std::vector<std::jthread> helpers;
      const unsigned count = thread_count(threads, jobs_.size());
      for (unsigned t = 1; t < count; ++t) {
        try {
          helpers.emplace_back([&] { work(progress); });
        } catch (const std::system_error&) {
          break;  // fewer threads: the calling thread still reads everything left
        }
      }
      work(progress);
    }
    progress.finish();
  }

  // The earliest failure in manifest order, of the reads and of `path_failure`.
  std::optional<EntryFailure> earliest_failure(std::optional<EntryFailure> path_failure) {
    std::optional<EntryFailure> failure = std::move(path_failure);
    for (auto& [j, text] : errors_) keep_earliest(failure, EntryFailure{jobs_[j].index, std::move(text), false});
    return failure;
  }

  std::span<const Job> jobs() const { return jobs_; }
  std::span<JobOutcome> outcomes() { return outcomes_; }

 private:
  void work(SharedProgress& progress) {
    const auto buffer = make_read_buffer();
    for (;;) {
      const std::size_t j = next_.fetch_add(1);
      if (j >= jobs_.size() || check_.control_.cancelled()) return;
      // A file that cannot be checked is that entry's failure, never the end of the thread.
      if (auto checked = guarded([&] { read(j, buffer.get(), progress); }); !checked) {
        failed(j, std::move(checked.error()));
      }
    }
  }

  void read(std::size_t j, char* buffer, SharedProgress& progress) {
    const Job& job = jobs_[j];
    if (job.index > first_failure_.load()) return;
    const ManifestFile& entry = *check_.entries_[job.index];
    auto target = target_of(check_.client_dir_, entry);
    if (!target) {
      failed(j, std::move(target.error()));
      return;
    }
    progress.begin(entry.path);
    const std::int64_t checked_at = platform::wall_clock_ns();
    bool stopped = false;
    auto digest = read_file_digest(platform::fs_path(*target), {buffer, kReadBufferSize}, [&](std::size_t bytes) {
      progress.add_bytes(bytes);
      stopped = check_.control_.cancelled() || job.index > first_failure_.load();
      return !stopped;
    });
    progress.end(entry.path);
    JobOutcome& outcome = outcomes_[j];
    if (!digest) {
      if (stopped) return;
      if (auto held = file_in_use_text(platform::fs_path(*target), entry.path, platform::fs_path(check_.client_dir_))) {
        outcome.state = EntryState::InUse;
        outcome.in_use = std::move(*held);
        return;
      }
      failed(j, std::move(digest.error()));
      return;
    }
    outcome.read = true;
    if (!*digest) {
      outcome.state = EntryState::Modified;
      return;
    }
    const FileDigest& file = **digest;
    outcome.state = entry.sha256.matches(file.sha256) ? EntryState::Ok : EntryState::Modified;
    if (file.unchanged_while_read) {
      check_.memory_.remember(check_.key_of(job.index), RememberedFile{file.sha256, file.status, checked_at});
      outcome.learned = true;
    }
  }

  void failed(std::size_t j, std::string text) {
    {
      std::lock_guard lock(errors_mutex_);
      errors_.emplace(j, std::move(text));
    }
    lower_to(first_failure_, jobs_[j].index);
  }

  ManifestCheck& check_;
  std::vector<Job> jobs_;
  std::vector<JobOutcome> outcomes_;  // by job
  std::mutex errors_mutex_;
  std::map<std::size_t, std::string> errors_;  // by job
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> first_failure_;
};

Stoppable<EntryChecks> ManifestCheck::run(unsigned threads) {
  auto triaged = triage();
  if (!triaged) return run_stopped();
  ParallelReads reads(*this, std::move(triaged->jobs), triaged->path_failure);
  reads.run(threads, triaged->decided);
  if (control_.cancelled()) return run_stopped();
  out_.failure = reads.earliest_failure(std::move(triaged->path_failure));
  gather(reads);
  return std::move(out_);
}

void ManifestCheck::gather(ParallelReads& reads) {
  const auto jobs = reads.jobs();
  const auto outcomes = reads.outcomes();
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    JobOutcome& outcome = outcomes[j];
    if (!outcome.state) continue;  // after a failure: not read
    out_.entries[jobs[j].index].state = *outcome.state;
    if (*outcome.state == EntryState::InUse) out_.in_use.emplace(jobs[j].index, std::move(outcome.in_use));
    if (outcome.read) ++out_.files_read;
    if (outcome.learned) still_known_[jobs[j].index] = true;
  }
  const std::size_t answered = out_.failure ? out_.failure->index : out_.entries.size();
  for (std::size_t i = 0; i < answered; ++i) out_.entries[i].state = out_.entries[out_.entries[i].decided_by].state;
  // What a check that failed learned is not kept: the next check reads those files again.
  if (out_.failure) return;
  memory_.keep_only([&](std::string_view key) {
    const auto first = same_file_.find(key);
    return first && still_known_[*first];
  });
  (void)memory_.save();  // only a help for the next check
}

}  // namespace

Stoppable<EntryChecks> check_entries(std::string_view client_dir, std::span<const ManifestFile* const> entries,
                                     CheckMode mode, RunControl& control, unsigned threads) {
  ManifestCheck check(client_dir, entries, mode, control);
  return check.run(threads);
}

Result<EntryChecks> classify_entries(std::string_view client_dir, std::span<const ManifestFile* const> entries,
                                     CheckMode mode, RunControl& control, unsigned threads) {
  auto checks = check_entries(client_dir, entries, mode, control, threads);
  if (!checks) return fail(std::string(kRunStopped));
  if (checks->failure) return fail(std::move(checks->failure->text));
  return std::move(*checks);
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  const auto buffer = make_read_buffer();
  NK_TRY_VALUE(digest, read_file_digest(path, {buffer.get(), kReadBufferSize}, [](std::size_t) { return true; }));
  if (!digest) return fail(std::string(kNotARegularFile));
  return platform::to_hex(digest->sha256);
}

Result<EntryState> classify_entry(std::string_view client_dir, const ManifestFile& entry) {
  NK_TRY_VALUE(target, join_manifest_path(client_dir, entry.path));
  const auto path = platform::fs_path(target);
  auto status = platform::file_status(path);
  if (!status) return EntryState::Missing;
  if (status->kind == platform::FileKind::Other) return EntryState::Modified;
  const auto buffer = make_read_buffer();
  auto digest = read_file_digest(path, {buffer.get(), kReadBufferSize}, [](std::size_t) { return true; });
  if (!digest) {
    if (auto held = file_in_use_text(path, entry.path, platform::fs_path(client_dir))) return fail(std::move(*held));
    return fail(digest.error());
  }
  if (!*digest) return EntryState::Modified;
  return entry.sha256.matches((*digest)->sha256) ? EntryState::Ok : EntryState::Modified;
}

}  // namespace nk
