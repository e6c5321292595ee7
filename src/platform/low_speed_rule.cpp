/*
 * Measures an exchange in stretches: `stalled` judges a stretch once it has lasted
 * `low_speed_time`, and a stretch that passes is followed by a new one through `hold`, so early
 * speed cannot excuse a later stall.
 */
#include "platform/low_speed_rule.hpp"

#include <algorithm>

namespace nk::platform::http {

void LowSpeedWatch::hold(Clock::time_point now, std::uint64_t body_bytes) {
  stretch_start_ = now;
  stretch_bytes_ = body_bytes;
}

bool LowSpeedWatch::stalled(const Options& options, Clock::time_point now, std::uint64_t body_bytes,
                            std::uint64_t rate, std::size_t exchanges) {
  if (options.low_speed_time.count() <= 0) return false;
  if (now - stretch_start_ < options.low_speed_time) return false;
  double least = static_cast<double>(options.low_speed_bytes_per_second);
  if (rate != 0) {
    // With rate 8000 and 4 exchanges, 8000 / 16 = 500 bytes a second suffice.
    least = std::min(least, static_cast<double>(rate) / (4.0 * static_cast<double>(std::max<std::size_t>(exchanges, 1))));
  }
  const double seconds = std::chrono::duration<double>(now - stretch_start_).count();
  if (static_cast<double>(body_bytes - stretch_bytes_) < least * seconds) return true;
  hold(now, body_bytes);
  return false;
}

}  // namespace nk::platform::http
