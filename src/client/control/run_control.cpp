#include "client/control/run_control.hpp"

#include <algorithm>

namespace nk {
namespace {

// The speed is averaged over this window, long enough to smooth the bursts of parallel
// transfers, short enough to follow a link that changes speed.
constexpr std::chrono::seconds kSpeedWindow{5};
constexpr std::chrono::milliseconds kSampleSpacing{50};

}  // namespace

std::string_view phase_name(RunPhase phase) {
  switch (phase) {
    case RunPhase::Manifest: return "manifest";
    case RunPhase::Checking: return "checking";
    case RunPhase::Downloading: return "downloading";
    case RunPhase::Installing: return "installing";
  }
  return "manifest";
}

Json to_json(const RunProgress& progress) {
  Json out = Json::object();
  out["phase"] = phase_name(progress.phase);
  out["filesDone"] = progress.files_done;
  out["filesTotal"] = progress.files_total;
  out["bytesDone"] = progress.bytes_done;
  out["bytesTotal"] = progress.bytes_total;
  out["current"] = progress.current;
  out["bytesPerSecond"] = progress.bytes_per_second;
  out["secondsLeft"] = progress.seconds_left ? Json(*progress.seconds_left) : Json(nullptr);
  return out;
}

RunControl::RunControl(Listener listener, std::chrono::milliseconds min_interval)
    : listener_(std::move(listener)), min_interval_(min_interval) {}

void RunControl::fill_rates(RunProgress& progress, std::chrono::steady_clock::time_point now) {
  if (last_ && last_->phase != progress.phase) samples_.clear();
  // A run may report thousands of times a second; a few samples a second keep the average
  // as good and the window small.
  if (samples_.empty() || now - samples_.back().at >= kSampleSpacing) samples_.push_back({now, progress.bytes_done});
  while (samples_.size() > 2 && now - samples_.front().at > kSpeedWindow) samples_.erase(samples_.begin());
  const Sample& first = samples_.front();
  const double seconds = std::chrono::duration<double>(now - first.at).count();
  progress.bytes_per_second =
      seconds > 0.2 && progress.bytes_done >= first.bytes ? double(progress.bytes_done - first.bytes) / seconds : 0;
  progress.seconds_left.reset();
  if (progress.bytes_per_second > 0 && progress.bytes_total >= progress.bytes_done) {
    progress.seconds_left = double(progress.bytes_total - progress.bytes_done) / progress.bytes_per_second;
  }
}

void RunControl::report(RunProgress progress) {
  std::unique_lock lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const bool new_phase = !last_ || last_->phase != progress.phase;
  if (!new_phase) {
    // A transfer that starts over or a delta that falls back to the whole file takes bytes
    // back: the bar holds still until they are made up instead of jumping back.
    progress.bytes_done = std::max(progress.bytes_done, last_->bytes_done);
    progress.files_done = std::max(progress.files_done, last_->files_done);
  }
  fill_rates(progress, now);
  last_ = progress;
  last_sent_ = false;
  if (!listener_ || (!new_phase && now - last_emit_ < min_interval_)) return;
  last_emit_ = now;
  last_sent_ = true;
  // The listener only posts the snapshot on; calling it under the lock keeps the events in order.
  listener_(progress);
}

void RunControl::flush() {
  std::unique_lock lock(mutex_);
  if (!listener_ || !last_ || last_sent_) return;
  last_sent_ = true;
  last_emit_ = std::chrono::steady_clock::now();
  listener_(*last_);
}

std::optional<RunProgress> RunControl::last() const {
  std::unique_lock lock(mutex_);
  return last_;
}

}  // namespace nk
