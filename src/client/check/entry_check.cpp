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
  auto file = platform::File::open_read(path);
  if (!file) return fail(file.error());
  auto before = file->status();
  if (!before) return fail(before.error());
  if (before->kind != platform::FileKind::Regular) return std::optional<FileDigest>();
  Sha256 hash;
  for (;;) {
    auto got = file->read(buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    if (*got == 0) break;
    hash.update(buffer.data(), *got);
    if (!after_chunk(*got)) return fail(std::string(kRunStopped));
  }
  auto after = file->status();
  FileDigest digest;
  digest.sha256 = hash.finish();
  digest.status = *before;
  digest.unchanged_while_read = after && *after == *before;
  return std::optional<FileDigest>(std::move(digest));
}

Result<EntryChecks> classify_entries(std::string_view client_dir, std::span<const ManifestFile> entries,
                                     CheckMode mode, RunControl& control, unsigned threads) {
  std::vector<const ManifestFile*> listed;
  listed.reserve(entries.size());
  for (const ManifestFile& entry : entries) listed.push_back(&entry);
  return classify_entries(client_dir, std::span<const ManifestFile* const>(listed), mode, control, threads);
}

Result<EntryChecks> classify_entries(std::string_view client_dir, std::span<const ManifestFile* const> entries,
                                     CheckMode mode, RunControl& control, unsigned threads) {
  EntryChecks out;
  out.entries.resize(entries.size());
  QuickCheckMemory memory(client_dir);
  const auto key_of = [&](std::size_t i) { return client_file_key(entries[i]->path).value_or(std::string()); };
  FirstEntries first_of(key_of);
  std::vector<bool> still_known(entries.size(), false);  // by the index of the first entry
  std::vector<Job> jobs;
  jobs.reserve(entries.size());
  std::size_t path_failure = kNone;
  std::string path_failure_text;
  std::uint64_t decided = 0;

  // Everything that needs no reading is decided here, in manifest order, so the first
  // invalid path stops the check where a check one entry after the other would stop.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (control.cancelled()) return fail(std::string(kRunStopped));
    const ManifestFile& entry = *entries[i];
    auto target = target_of(client_dir, entry);
    auto key = client_file_key(entry.path);
    if (!target || !key) {
      path_failure = i;
      path_failure_text = target ? key.error() : target.error();
      break;
    }
    EntryCheck& check = out.entries[i];
    check.decided_by = first_of.claim(*key, i);
    if (check.decided_by != i) {
      ++decided;
      continue;
    }
    const auto path = fs_path(*target);
    auto status = platform::file_status(path);
    if (!status) {
      check.state = EntryState::Missing;
      ++decided;
      continue;
    }
    if (status->kind == platform::FileKind::Other) {
      check.state = EntryState::Modified;
      ++decided;
      continue;
    }
    if (mode == CheckMode::Quick && status->kind == platform::FileKind::Regular) {
      if (auto remembered = memory.find(*key); remembered && may_trust(*remembered, *status)) {
        check.state = entry.sha256.matches(remembered->sha256) ? EntryState::Ok : EntryState::Modified;
        still_known[i] = true;
        ++decided;
        continue;
      }
    }
    jobs.push_back({i, status->kind == platform::FileKind::Regular ? status->size : 0});
  }

  std::ranges::stable_sort(jobs, [](const Job& a, const Job& b) { return a.size > b.size; });
  RunProgress start;
  start.phase = RunPhase::Checking;
  start.files_total = entries.size();
  start.files_done = decided;
  for (const Job& job : jobs) start.bytes_total += job.size;
  SharedProgress progress(control, std::move(start));

  std::vector<JobOutcome> outcomes(jobs.size());
  std::mutex errors_mutex;
  std::map<std::size_t, std::string> errors;  // by job
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{path_failure};
  const auto failed = [&](std::size_t j, std::string text) {
    {
      std::lock_guard lock(errors_mutex);
      errors.emplace(j, std::move(text));
    }
    lower_to(first_failure, jobs[j].index);
  };
  const auto check_job = [&](std::size_t j, char* buffer) {
    const Job& job = jobs[j];
    // A failure of an earlier entry decides the answer: later entries need no reading.
    if (job.index > first_failure.load()) return;
    const std::string& shown = entries[job.index]->path;
    auto target = target_of(client_dir, *entries[job.index]);
    if (!target) {
      failed(j, std::move(target.error()));
      return;
    }
    progress.begin(shown);
    const std::int64_t checked_at = platform::wall_clock_ns();
    bool stopped = false;
    auto digest = read_file_digest(fs_path(*target), {buffer, kReadBufferSize}, [&](std::size_t bytes) {
      progress.add_bytes(bytes);
      stopped = control.cancelled() || job.index > first_failure.load();
      return !stopped;
    });
    progress.end(shown);
    JobOutcome& outcome = outcomes[j];
    if (!digest) {
      if (stopped) return;
      if (auto held = file_in_use_text(fs_path(*target), shown, fs_path(client_dir))) {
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
    outcome.state = entries[job.index]->sha256.matches(file.sha256) ? EntryState::Ok : EntryState::Modified;
    if (file.unchanged_while_read) {
      memory.remember(key_of(job.index), RememberedFile{file.sha256, file.status, checked_at});
      outcome.learned = true;
    }
  };
  const auto work = [&] {
    const auto buffer = make_read_buffer();
    for (;;) {
      const std::size_t j = next.fetch_add(1);
      if (j >= jobs.size() || control.cancelled()) return;
      // A file that cannot be checked is that entry's failure, never the end of the thread.
      if (auto checked = guarded([&] { check_job(j, buffer.get()); }); !checked) failed(j, std::move(checked.error()));
    }
  };

  {
    std::vector<std::jthread> helpers;
    const unsigned count = thread_count(threads, jobs.size());
    for (unsigned t = 1; t < count; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: the calling thread still reads everything left
      }
    }
    work();
  }
  progress.finish();
  if (control.cancelled()) return fail(std::string(kRunStopped));

  std::optional<EntryFailure> failure;
  if (path_failure != kNone) failure = EntryFailure{path_failure, path_failure_text};
  for (auto& [j, text] : errors) keep_earliest(failure, EntryFailure{jobs[j].index, std::move(text)});
  if (failure) return fail(std::move(failure->text));

  for (std::size_t j = 0; j < jobs.size(); ++j) {
    JobOutcome& outcome = outcomes[j];
    out.entries[jobs[j].index].state = *outcome.state;
    if (*outcome.state == EntryState::InUse) out.in_use.emplace(jobs[j].index, std::move(outcome.in_use));
    if (outcome.read) ++out.files_read;
    if (outcome.learned) still_known[jobs[j].index] = true;
  }
  for (EntryCheck& check : out.entries) check.state = out.entries[check.decided_by].state;
  memory.keep_only([&](std::string_view key) {
    const auto first = first_of.find(key);
    return first && still_known[*first];
  });
  (void)memory.save();  // only a help for the next check
  return out;
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  const auto buffer = make_read_buffer();
  auto digest = read_file_digest(path, {buffer.get(), kReadBufferSize}, [](std::size_t) { return true; });
  if (!digest) return fail(digest.error());
  if (!*digest) return fail(std::string(kNotARegularFile));
  return to_hex((*digest)->sha256);
}

Result<EntryState> classify_entry(std::string_view client_dir, const ManifestFile& entry) {
  auto target = join_manifest_path(client_dir, entry.path);
  if (!target) return fail(target.error());
  const auto path = fs_path(*target);
  auto status = platform::file_status(path);
  if (!status) return EntryState::Missing;
  if (status->kind == platform::FileKind::Other) return EntryState::Modified;
  const auto buffer = make_read_buffer();
  auto digest = read_file_digest(path, {buffer.get(), kReadBufferSize}, [](std::size_t) { return true; });
  if (!digest) {
    if (auto held = file_in_use_text(path, entry.path, fs_path(client_dir))) return fail(std::move(*held));
    return fail(digest.error());
  }
  if (!*digest) return EntryState::Modified;
  return entry.sha256.matches((*digest)->sha256) ? EntryState::Ok : EntryState::Modified;
}

}  // namespace nk
