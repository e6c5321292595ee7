/*
 * Keeps track of the current run and reports its progress and end as JSON events. begin() makes a
 * shared entry and returns a handle whose destructor calls end(), so a run's scope decides how
 * long it is registered. The mutex guards the current pointer and the id counter; end() lets go of
 * it before it logs or calls the sink.
 */
#include "host/run_registry.hpp"

#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "core/log_notes.hpp"

namespace nk {

struct RunRegistry::Entry {
  std::uint64_t id;
  RunKind kind;
  RunControl control;
  // Set once by the first stop asked; read when the run ends.
  std::atomic<int> stop_reason{kNotStopped};
  // Lies outside StopReason, whose Cancel is 0, so a stored 0 still counts as a stop.
  static constexpr int kNotStopped = -1;

  Entry(std::uint64_t run_id, RunKind run_kind, RunControl::Listener listener)
      : id(run_id), kind(run_kind), control(std::move(listener)) {}
};

std::string_view run_kind_name(RunKind kind) {
  switch (kind) {
    case RunKind::Download: return "download";
    case RunKind::Repair: return "repair";
    case RunKind::Verify: return "verify";
  }
  return "download";
}

RunRegistry::RunRegistry(PushSink sink) : sink_(std::move(sink)) {}

namespace {

Json run_event(std::uint64_t id, RunKind kind, bool running, const RunProgress& progress) {
  Json out = Json::object();
  out["id"] = id;
  out["kind"] = run_kind_name(kind);
  out["running"] = running;
  Json fields = to_json(progress);
  // The progress fields go in beside the three above, so one with the same name would replace it.
  for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  return out;
}

// "download paused by the player at 12 of 30 files, 104857600 of 314572800 bytes".
std::string stop_note(RunKind kind, StopReason reason, const RunProgress& progress) {
  return fmt::format("{} {} by the player at {} of {} files, {} of {} bytes", run_kind_name(kind),
                     reason == StopReason::Pause ? "paused" : "stopped", progress.files_done, progress.files_total,
                     progress.bytes_done, progress.bytes_total);
}

}  // namespace

RunRegistry::Run RunRegistry::begin(RunKind kind) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    RunControl::Listener listener;
    if (sink_) {
      // Captures the id and kind by value rather than the entry, which owns this listener and
      // would otherwise keep itself alive. The registry must outlive its runs.
      listener = [this, id, kind](const RunProgress& progress) { sink_(run_event(id, kind, true, progress)); };
    }
    entry = std::make_shared<Entry>(id, kind, std::move(listener));
    current_ = entry;
  }
  return Run(*this, std::move(entry));
}

void RunRegistry::end(const std::shared_ptr<Entry>& entry) {
  entry->control.flush();
  {
    std::lock_guard lock(mutex_);
    // A run begun later may already have taken the place, and it must stay reachable for a stop.
    if (current_ == entry) current_.reset();
  }
  // A run that never reported a snapshot ends with a default progress.
  const RunProgress last = entry->control.last().value_or(RunProgress{});
  const int reason = entry->stop_reason.load();
  if (reason != Entry::kNotStopped) note_for_log(stop_note(entry->kind, static_cast<StopReason>(reason), last));
  if (sink_) sink_(run_event(entry->id, entry->kind, false, last));
}

bool RunRegistry::stop(StopReason reason) {
  std::lock_guard lock(mutex_);
  if (!current_) return false;
  int none = Entry::kNotStopped;
  // Only the first reason is kept: a Cancel after a Pause finds 1 instead of -1 and changes
  // nothing. It is stored before the cancel so that a run ending at once already finds it.
  current_->stop_reason.compare_exchange_strong(none, static_cast<int>(reason));
  current_->control.cancel();
  return true;
}

Json RunRegistry::state() const {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the entry alive if the run ends while the answer is being built.
    entry = current_;
  }
  if (!entry) return Json(nullptr);
  Json out = Json::object();
  out["id"] = entry->id;
  out["kind"] = run_kind_name(entry->kind);
  const auto last = entry->control.last();
  out["progress"] = last ? to_json(*last) : Json(nullptr);
  return out;
}

RunRegistry::Run::~Run() { registry_.end(entry_); }

RunControl& RunRegistry::Run::control() { return entry_->control; }

}  // namespace nk
