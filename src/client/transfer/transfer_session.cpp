#include "client/transfer/transfer_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "client/folder/own_names.hpp"
#include "client/transfer/file_address.hpp"
#include "client/manifest/manifest_digest.hpp"
#include "client/transfer/part_file.hpp"
#include "client/transfer/part_writer.hpp"
#include "client/transfer/retries.hpp"
#include "platform/http_session.hpp"
#include "core/http_status.hpp"
#include "platform/os_error.hpp"
#include "platform/file.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Smaller files start over after a break: continuing them saves less than the record costs.
constexpr std::uint64_t kResumableSize = 1024 * 1024;
constexpr milliseconds kTick{100};

// Closing: the body is in; the writer finishes the file and its digest.
enum class JobState { Waiting, Running, Closing, Done };

struct Job {
  const PlannedFile* file = nullptr;
  std::size_t number = 0;
  std::string url;
  PartFile part;
  platform::http::Receiver receiver;
  JobState state = JobState::Waiting;
  bool adopted = false;         // the leftover of an earlier run was looked at
  bool from_leftover = false;   // bytes of an earlier run are in the part file
  Retries retries;
  Clock::time_point not_before{};
  // Set by the current attempt's head or body.
  bool transient_status = false;
  bool wrong_bytes = false;  // the part file holds nothing worth keeping
  bool error_status = false;  // a lasting error status: the failure is its text
  std::optional<std::chrono::seconds> retry_after;

  Job(const PlannedFile& f, std::string address, fs::path part_path, PartWriter& writer)
      : file(&f), url(std::move(address)), part(std::move(part_path), writer) {}

  bool keep_record() const { return !file->size || *file->size >= kResumableSize; }
};

// A strong ETag, else Last-Modified; a weak ETag cannot vouch for byte ranges.
std::string validator_of(const platform::http::ResponseHead& head) {
  if (!head.etag.empty() && !head.etag.starts_with("W/")) return head.etag;
  return head.last_modified;
}

// The job's answer to the head of a response: read the body, or fail the attempt, with what
// the failure means for the next one marked on the job.
Result<platform::http::BodyAction> accept_head(Job& job, const platform::http::ResponseHead& head) {
  if (is_transient_status(head.status)) {
    job.transient_status = true;
    job.retry_after = head.retry_after;
    return fail(status_text(head.status));
  }
  if (head.status < 200 || head.status >= 300) {
    // An error page is never the file: its bytes are not kept, and the failure says what
    // the server answered rather than blaming the file's content.
    job.error_status = true;
    return fail(file_status_text(head.status, job.file->relative));
  }
  std::uint64_t start_at = 0;
  if (head.status == 206) {
    if (!job.part.resumable() || head.range_start != job.part.offset()) {
      job.transient_status = true;
      job.wrong_bytes = true;
      return fail(status_text(head.status));
    }
    NK_TRY(job.part.continue_existing());
    start_at = job.part.offset();
  } else {
    // The whole file comes again (a new validator, or no range asked for).
    job.from_leftover = false;
    NK_TRY(job.part.start_fresh());
  }
  if (job.file->size && head.content_length && start_at + *head.content_length > *job.file->size) {
    job.wrong_bytes = true;
    return fail(oversize_text(job.file->relative));
  }
  NK_TRY(job.part.set_validator(validator_of(head), job.keep_record()));
  return platform::http::BodyAction::Read;
}

Status accept_body(Job& job, std::string_view chunk) {
  if (job.file->size && job.part.offset() + chunk.size() > *job.file->size) {
    job.wrong_bytes = true;
    return fail(oversize_text(job.file->relative));
  }
  return job.part.append(chunk);
}

// The request of the job's next attempt: a range after what its part file holds, when it can be
// continued.
platform::http::Request request_for(const Job& job, const TransferJobs& jobs, const TransferOptions& options) {
  platform::http::Request request{job.url, {}, std::nullopt};
  if (jobs.max_bytes_per_second > 0 && job.file->size) {
    request.body_time_limit = options.body_time_limit(*job.file->size, jobs.max_bytes_per_second);
  }
  if (job.part.resumable()) {
    request.headers.push_back(fmt::format("Range: bytes={}-", job.part.offset()));
    request.headers.push_back("If-Range: " + job.part.validator());
  }
  return request;
}

// Which job runs next: the jobs that exist (a file's job lives from its first start until it is
// handed on, so a run of many files holds a few at a time), those waiting for a retry, and the
// next file in manifest order. The jobs' part files are written by the table's writer, which
// the table keeps until its jobs are gone.
class JobTable {
 public:
  JobTable(const TransferJobs& jobs, std::size_t blocks, std::function<void()> on_closed)
      : jobs_(jobs), writer_(blocks, std::move(on_closed)) {
    list_.resize(jobs.work.size());
  }
  ~JobTable() {
    // Each part file waits, as it goes, for the writer to be done with it: they go first.
    retry_.clear();
    live_.clear();
    list_.clear();
  }
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;

  PartWriter& writer() { return writer_; }
  std::size_t size() const { return list_.size(); }
  std::span<Job* const> live() const { return live_; }
  // Jobs are numbered by their place in the work list.
  static std::uint64_t id_of(const Job& job) { return job.number; }
  Job* job_of(std::uint64_t id) { return id < list_.size() ? list_[id].get() : nullptr; }

  // Files waiting for a retry come first, then the next file in manifest order; none after the
  // entry `limit` or while every retry waits.
  Job* pick(Clock::time_point now, std::size_t limit, const std::function<void(Job&)>& made) {
    for (auto it = retry_.begin(); it != retry_.end(); ++it) {
      Job* job = *it;
      if (job->file->index < limit && job->not_before <= now) {
        retry_.erase(it);
        return job;
      }
    }
    if (next_ < list_.size() && jobs_.work[next_].index < limit) {
      Job& job = create(next_++);
      made(job);
      return &job;
    }
    return nullptr;
  }

  void wait_for_retry(Job& job, Clock::time_point when) {
    job.state = JobState::Waiting;
    job.not_before = when;
    retry_.push_back(&job);
  }

  bool anything_left(std::size_t limit) const {
    for (const Job* job : retry_) {
      if (job->file->index < limit) return true;
    }
    return next_ < list_.size() && jobs_.work[next_].index < limit;
  }

  milliseconds until_next_retry() const {
    auto nearest = Clock::now() + kTick;
    for (const Job* job : retry_) nearest = std::min(nearest, job->not_before);
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(nearest - Clock::now()));
  }

  // A job whose file was handed on is done with: nothing refers to it any more.
  void release(Job& job) {
    std::erase(live_, &job);
    list_[job.number].reset();
  }

 private:
  Job& create(std::size_t number) {
    const PlannedFile& file = jobs_.work[number];
    list_[number] = std::make_unique<Job>(file, file_address(jobs_.patch_base_url, file.relative),
                                          jobs_.temp_folder / part_file_name(file.relative), writer_);
    Job& job = *list_[number];
    job.number = number;
    live_.push_back(&job);
    return job;
  }

  const TransferJobs& jobs_;
  PartWriter writer_;
  std::vector<std::unique_ptr<Job>> list_;  // by place in the work list; none before its start
  std::vector<Job*> live_;                  // the jobs that exist, in the order they started
  std::size_t next_ = 0;
  std::vector<Job*> retry_;
};

// The session and the job table of one run. The table's writer wakes the session from its own
// threads whenever it has closed a file, so the session must exist before the writer starts and
// until it has stopped: the session is made first and the table (with its writer) ends first,
// whatever order the members below are declared in.
class SessionAndTable {
 public:
  SessionAndTable(const TransferJobs& jobs, const TransferOptions& options) {
    session_.emplace(options.files, jobs.max_bytes_per_second);
    table_.emplace(jobs, 2 * std::max<std::size_t>(options.parallel, 1) + 16, [this] { session_->wake(); });
  }
  ~SessionAndTable() {
    table_.reset();
    session_.reset();
  }
  SessionAndTable(const SessionAndTable&) = delete;
  SessionAndTable& operator=(const SessionAndTable&) = delete;

  platform::http::Session& session() { return *session_; }
  JobTable& table() { return *table_; }

 private:
  std::optional<platform::http::Session> session_;
  std::optional<JobTable> table_;
};

// The transfers of one run: the session drives the connections, the table says which job goes
// next, and each job moves Waiting -> Running -> Closing -> Done, or back to Waiting for a retry.
class Transfers {
 public:
  Transfers(const TransferJobs& jobs, const TransferOptions& options, const TransferHooks& hooks, RunControl& control)
      : jobs_(jobs), options_(options), hooks_(hooks), control_(control), links_(jobs, options) {
    for (const PlannedFile& file : jobs.work) bytes_total_ += file.size.value_or(0);
    bytes_total_ += jobs.bytes_before;
    bytes_finished_ = jobs.bytes_before;
  }

  TransferOutcome run() {
    TransferOutcome outcome;
    for (;;) {
      if (control_.cancelled()) {
        end_running_after(0, true);
        outcome.stopped = true;
        return outcome;
      }
      const std::size_t limit = stop_index();
      end_running_after(limit, false);
      launch(limit);
      if (session().running() == 0 && closing_ == 0 && !table().anything_left(limit)) break;
      if (session().running() == 0) {
        // Only files being closed or waiting for their retry: nothing to drive until one of
        // them is ready.
        for (std::uint64_t id : table().writer().take_closed(std::min(kTick, table().until_next_retry()))) closed(id);
        continue;
      }
      for (platform::http::Finished& done : session().run(kTick)) finished(done);
      for (std::uint64_t id : table().writer().take_closed()) closed(id);
      report();
    }
    outcome.failure = failure_;
    return outcome;
  }

 private:
  platform::http::Session& session() { return links_.session(); }
  JobTable& table() { return links_.table(); }

  std::size_t stop_index() const {
    std::size_t limit = failure_ ? failure_->index : SIZE_MAX;
    if (hooks_.failed_elsewhere) limit = std::min(limit, hooks_.failed_elsewhere());
    return limit;
  }

  void record_failure(const Job& job, std::string text, bool digest = false) {
    keep_earliest(failure_, EntryFailure{job.file->index, std::move(text), digest});
  }

  // Running transfers of entries after a failed one (or all, on a stop) end; their part files
  // stay for later.
  void end_running_after(std::size_t limit, bool all) {
    for (Job* job : table().live()) {
      if (job->state == JobState::Running && (all || job->file->index > limit)) {
        session().abort(JobTable::id_of(*job));
        job->part.suspend();
        job->state = JobState::Done;
      }
    }
  }

  void launch(std::size_t limit) {
    const std::size_t parallel = std::max<std::size_t>(options_.parallel, 1);
    const auto made = [](Job& job) {
      job.receiver.on_head = [&job](const platform::http::ResponseHead& head) { return accept_head(job, head); };
      job.receiver.on_body = [&job](std::string_view chunk) { return accept_body(job, chunk); };
    };
    while (session().running() < parallel) {
      Job* job = table().pick(Clock::now(), limit, made);
      if (job == nullptr) return;
      start(*job);
    }
  }

  void start(Job& job) {
    job.state = JobState::Running;
    job.transient_status = job.wrong_bytes = job.error_status = false;
    job.retry_after.reset();
    if (!job.adopted) {
      job.adopted = true;
      PartRecord expected;
      expected.url = job.url;
      expected.sha256 = job.file->sha256.text();
      expected.size = job.file->size;
      const auto leftover = job.part.adopt(expected);
      job.from_leftover = leftover != PartFile::Leftover::None;
      if (leftover == PartFile::Leftover::Complete) {
        close(job);
        return;
      }
    }
    const platform::http::Request request = request_for(job, jobs_, options_);
    job.retries.started(job.part.offset());
    if (auto started = session().start(JobTable::id_of(job), request, job.receiver); !started) {
      job.state = JobState::Done;
      job.part.suspend();
      record_failure(job, started.error());
    }
  }

  void finished(platform::http::Finished& done) {
    Job* found = table().job_of(done.id);
    if (found == nullptr || found->state != JobState::Running) return;
    Job& job = *found;
    if (done.result) {
      close(job);
      return;
    }
    // A server that stalls or runs out of time is too slow, whatever the transport called it.
    const std::string text = done.too_slow ? too_slow_text(job.file->relative) : done.result.error();
    if (done.transient || job.transient_status) {
      retry_or_fail(job, text);
      return;
    }
    job.state = JobState::Done;
    if (job.wrong_bytes || job.error_status) {
      job.part.discard();
    } else {
      job.part.suspend();
    }
    record_failure(job, text);
  }

  // A transient failure: the job waits for its next attempt, or fails once the retries say so.
  void retry_or_fail(Job& job, const std::string& text) {
    if (job.wrong_bytes) job.part.discard();
    job.part.suspend();
    const bool kept = job.part.resumable() && job.retries.moved_on(job.part.offset());
    const RetryVerdict verdict = job.retries.after_transient(kept, options_, job.retry_after);
    if (verdict.next == RetryNext::Retry) {
      table().wait_for_retry(job, Clock::now() + verdict.pause);
      return;
    }
    job.state = JobState::Done;
    record_failure(job, verdict.next == RetryNext::TooSlow ? too_slow_text(job.file->relative) : text);
  }

  void close(Job& job) {
    job.state = JobState::Closing;
    ++closing_;
    job.part.close(JobTable::id_of(job));
  }

  void closed(std::uint64_t id) {
    Job* found = table().job_of(id);
    if (found == nullptr || found->state != JobState::Closing) return;
    Job& job = *found;
    --closing_;
    auto digest = job.part.digest();
    if (!digest) {
      job.state = JobState::Done;
      job.part.suspend();
      record_failure(job, digest.error());
      return;
    }
    if (!job.file->sha256.matches(*digest)) {
      job.part.discard();
      if (job.from_leftover) {
        // What an earlier run left may have been torn by a crash: fetch the whole file once.
        job.from_leftover = false;
        table().wait_for_retry(job, Clock::now());
        return;
      }
      job.state = JobState::Done;
      record_failure(job, std::string(kDigestMismatch), true);
      return;
    }
    if (job.file->executable) {
      if (auto made = add_execute_bits(job.part.path()); !made) {
        job.state = JobState::Done;
        record_failure(job, made.error());
        return;
      }
    }
    job.state = JobState::Done;
    bytes_finished_ += job.part.offset();
    if (hooks_.verified) hooks_.verified(*job.file, job.part.path());
    table().release(job);
  }

  void report() {
    const auto now = Clock::now();
    if (now - last_report_ < std::chrono::milliseconds(50)) return;
    last_report_ = now;
    RunProgress progress;
    progress.phase = RunPhase::Downloading;
    progress.files_total = jobs_.files_before + table().size();
    progress.files_done = hooks_.installed ? hooks_.installed() : 0;
    progress.bytes_total = bytes_total_;
    std::uint64_t done = bytes_finished_;
    for (const Job* job : table().live()) {
      if (job->state == JobState::Running || job->state == JobState::Closing) done += job->part.offset();
      if (job->state == JobState::Running) progress.current.push_back(job->file->relative);
    }
    progress.bytes_done = done;
    control_.report(std::move(progress));
  }

  const TransferJobs& jobs_;
  const TransferOptions& options_;
  const TransferHooks& hooks_;
  RunControl& control_;
  SessionAndTable links_;
  std::size_t closing_ = 0;
  std::optional<EntryFailure> failure_;
  std::uint64_t bytes_total_ = 0;
  std::uint64_t bytes_finished_ = 0;
  Clock::time_point last_report_{};
};

}  // namespace

bool is_transient_status(long status) { return status >= 500 || status == 408 || status == 429; }

std::chrono::milliseconds TransferOptions::pause_after(int failures, std::optional<std::chrono::seconds> retry_after) const {
  // A server asking for more than a minute is not waited for that long.
  constexpr std::chrono::seconds kLongestRetryAfter{60};
  auto pause = retry_pause * (1 << std::clamp(failures - 1, 0, 10));
  if (retry_after) pause = std::max<milliseconds>(pause, std::min<std::chrono::seconds>(*retry_after, kLongestRetryAfter));
  return pause;
}

milliseconds TransferOptions::body_time_limit(std::uint64_t bytes, std::uint64_t max_bytes_per_second) const {
  if (max_bytes_per_second == 0) return files.body_time_limit;
  return files.body_time_limit + std::chrono::seconds(2 * bytes / max_bytes_per_second);
}

std::string oversize_text(std::string_view relative) {
  return fmt::format("Размер файла больше указанного в manifest: {}", relative);
}

std::string too_slow_text(std::string_view relative) {
  return fmt::format("{}: {}", platform::http::kServerTooSlow, relative);
}

TransferOutcome transfer_files(const TransferJobs& jobs, const TransferOptions& options, const TransferHooks& hooks,
                               RunControl& control) {
  Transfers transfers(jobs, options, hooks, control);
  return transfers.run();
}

}  // namespace nk
