#pragma once
// When a transfer that failed transiently (refused or reset connections, time-outs, 5xx, 408,
// 429) is tried again: the one rule for whole files and for the ranges of a delta update.
#include <chrono>
#include <cstdint>
#include <optional>

namespace nk {

struct TransferOptions;

enum class RetryNext {
  Retry,    // after `pause`
  GiveUp,   // `attempts` failures in a row: the failure is the last attempt's
  TooSlow,  // `most_attempts` made, each moving it on a little and never enough
};

struct RetryVerdict {
  RetryNext next = RetryNext::Retry;
  std::chrono::milliseconds pause{0};
  bool operator==(const RetryVerdict&) const = default;
};

// The attempts of one transfer. Only failures in a row count towards giving up: an attempt
// that moved the transfer on was not wasted. Attempts in all are counted too, so a server that
// answers a byte at a time is given up on as well.
class Retries {
 public:
  // An attempt begins with `progress` bytes in place.
  void started(std::uint64_t progress);
  // Whether the current attempt has moved the transfer on from where it began.
  bool moved_on(std::uint64_t progress) const { return progress > attempt_start_; }

  // The attempt ended in a transient failure; `kept` says whether what it moved on stays
  // (a part file that cannot be continued starts over, so its progress is lost).
  RetryVerdict after_transient(bool kept, const TransferOptions& options,
                               std::optional<std::chrono::seconds> retry_after = std::nullopt);
  // The attempt ended well but short of the whole, having moved it on: go on at once.
  RetryVerdict after_short_answer(const TransferOptions& options);

  int attempts() const { return attempts_; }

 private:
  int failures_ = 0;  // in a row
  int attempts_ = 0;  // in all, whatever each achieved
  std::uint64_t attempt_start_ = 0;
};

}  // namespace nk
