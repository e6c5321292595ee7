#pragma once
// The one long run the launcher works on at a time (download, repair or verification): what it
// is, where it is, and how to stop it. Runs register here from the thread that works them; the
// page's "stop" and "what is running" read it from any other thread, without waiting for the run.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "client/control/run_control.hpp"
#include "core/json.hpp"

namespace nk {

enum class RunKind { Download, Repair, Verify };

// Why the player stopped a run: a pause is meant to go on later, a cancel is not. Both keep the
// partial files; the diagnostics log tells them apart.
enum class StopReason { Cancel, Pause };

// "download", "repair", "verify": the `kind` of every event and of the run state.
std::string_view run_kind_name(RunKind kind);

// Where the events go: {"id","kind","running", ...to_json(progress)}. Called on the run's own
// thread; it must hand the event on and return, never wait for the page.
using PushSink = std::function<void(const Json& event)>;

class RunRegistry {
  struct Entry;

 public:
  explicit RunRegistry(PushSink sink = {});
  RunRegistry(const RunRegistry&) = delete;
  RunRegistry& operator=(const RunRegistry&) = delete;

  // Registered while alive. On its end the last snapshot goes out, then an event with
  // "running": false, so a page that did not start the run still learns that it ended.
  class Run {
   public:
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();
    RunControl& control();

   private:
    friend class RunRegistry;
    Run(RunRegistry& registry, std::shared_ptr<Entry> entry) : registry_(registry), entry_(std::move(entry)) {}
    RunRegistry& registry_;
    std::shared_ptr<Entry> entry_;
  };

  // Starts a run of `kind`. One at a time is what the command queue gives; a second one begun
  // while another is registered takes its place (and is the one a stop reaches).
  Run begin(RunKind kind);

  // Asks the running run to stop; false when none runs. When the run ends, the diagnostics log
  // gets a line with the reason and how far the run had come.
  bool stop(StopReason reason);

  // {"id","kind","progress": to_json(last snapshot) or null}, or null when nothing runs.
  Json state() const;

 private:
  void end(const std::shared_ptr<Entry>& entry);

  PushSink sink_;
  mutable std::mutex mutex_;
  std::shared_ptr<Entry> current_;
  std::uint64_t next_id_ = 1;
};

}  // namespace nk
