#include "host/run_registry.hpp"

#include <utility>

namespace nk {

struct RunRegistry::Entry {
  std::uint64_t id;
  RunKind kind;
  RunControl control;

  Entry(std::uint64_t run_id, RunKind run_kind, RunControl::Listener listener)
      : id(run_id), kind(run_kind), control(std::move(listener)) {}
};

std::string_view run_kind_name(RunKind kind) {
  switch (kind) {
    case RunKind::Download: return "download";
    case RunKind::Repair: return "repair";
    case RunKind::Install: return "install";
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
  for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  return out;
}

}  // namespace

RunRegistry::Run RunRegistry::begin(RunKind kind) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    RunControl::Listener listener;
    if (sink_) {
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
    if (current_ == entry) current_.reset();
  }
  if (sink_) sink_(run_event(entry->id, entry->kind, false, entry->control.last().value_or(RunProgress{})));
}

bool RunRegistry::cancel() {
  std::lock_guard lock(mutex_);
  if (!current_) return false;
  current_->control.cancel();
  return true;
}

Json RunRegistry::state() const {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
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
