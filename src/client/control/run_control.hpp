#pragma once
// How a long run (download, repair, single-file install, verification) reports where it is
// and how it is asked to stop. The run owns a RunProgress and calls `report` whenever its
// counts change; RunControl rate-limits what reaches the listener, so a run may report as
// often as it likes from any of its threads.
#include <atomic>
#include <chrono>
#include <expected>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace nk {

// The answer of a run that was asked to stop, as the page and nk-bridge receive it. Partial
// files stay for the next run.
inline constexpr std::string_view kRunStopped = "Остановлено";

// Inside a run a stop travels as this outcome, never as the text: a stage whose only failure is
// being stopped answers Stoppable, and only the run's own answer turns it into kRunStopped.
struct RunStopped {
  bool operator==(const RunStopped&) const = default;
};
template <class T>
using Stoppable = std::expected<T, RunStopped>;
inline std::unexpected<RunStopped> run_stopped() { return std::unexpected(RunStopped{}); }

enum class RunPhase { Manifest, Checking, Downloading, Installing };

std::string_view phase_name(RunPhase phase);

// One snapshot of a run. Counts never go backwards within a phase.
struct RunProgress {
  RunPhase phase = RunPhase::Manifest;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::vector<std::string> current;  // relative paths in flight
  double bytes_per_second = 0;       // moving average over the last few seconds
  std::optional<double> seconds_left;
};

// {"phase","filesDone","filesTotal","bytesDone","bytesTotal","current":[...],
//  "bytesPerSecond","secondsLeft"(number or null)}
Json to_json(const RunProgress& progress);

class RunControl {
 public:
  using Listener = std::function<void(const RunProgress&)>;

  RunControl() = default;
  explicit RunControl(Listener listener,
                      std::chrono::milliseconds min_interval = std::chrono::milliseconds(100));
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // Any thread. Asks the run to stop; the run answers kRunStopped soon after.
  void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  // Any thread. Fills in speed and time left, then passes the snapshot to the listener
  // unless one went out less than `min_interval` ago. A new phase always goes out.
  void report(RunProgress progress);
  // The last snapshot always goes out: call once when the run ends.
  void flush();

  // The last snapshot reported (throttled or not), for a page that opens mid-run.
  std::optional<RunProgress> last() const;

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t bytes;
  };
  void fill_rates(RunProgress& progress, std::chrono::steady_clock::time_point now);

  Listener listener_;
  std::chrono::milliseconds min_interval_{100};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::optional<RunProgress> last_;
  bool last_sent_ = true;
  std::chrono::steady_clock::time_point last_emit_{};
  std::vector<Sample> samples_;  // for the moving average
};

}  // namespace nk
