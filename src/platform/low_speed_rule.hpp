#pragma once
// The low-speed rule of Options (http_client.hpp), for one exchange: every session, whatever
// carries its bytes, asks this one rule whether an exchange has stalled.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/http_client.hpp"

namespace nk::platform::http {

class LowSpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The first stretch starts with the request: the wait for the answer counts.
  explicit LowSpeedWatch(Clock::time_point start = Clock::now()) : stretch_start_(start) {}

  // The exchange is held back by its session's own rate cap: the stretch starts again once it
  // may go on.
  void hold(Clock::time_point now, std::uint64_t body_bytes);

  // True when less than the rule asks arrived over the stretch so far (`body_bytes` received
  // in all). Under a rate cap (`rate` bytes a second, 0: none) shared by `exchanges` running
  // exchanges, each may get less than the rule's speed, and a quarter of its share suffices.
  bool stalled(const Options& options, Clock::time_point now, std::uint64_t body_bytes, std::uint64_t rate,
               std::size_t exchanges);

 private:
  Clock::time_point stretch_start_;
  std::uint64_t stretch_bytes_ = 0;
};

}  // namespace nk::platform::http
