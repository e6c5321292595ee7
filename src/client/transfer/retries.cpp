/*
 * Turns two counters, failures in a row and attempts in all, into the verdict on what follows an
 * attempt.
 */
#include "client/transfer/retries.hpp"

#include <algorithm>

#include "client/transfer/transfer_session.hpp"

namespace nk {

void Retries::started(std::uint64_t progress) {
  ++attempts_;
  attempt_start_ = progress;
}

RetryVerdict Retries::after_transient(bool kept, const TransferOptions& options,
                                      std::optional<std::chrono::seconds> retry_after) {
  // Kept progress restarts the row at 1, not 0, because this failure counts too: with `attempts`
  // at 1 even a kept one gives up.
  if (kept) failures_ = 0;
  ++failures_;
  if (failures_ >= std::max(options.attempts, 1)) return {RetryNext::GiveUp};
  if (attempts_ >= std::max(options.most_attempts, 1)) return {RetryNext::TooSlow};
  return {RetryNext::Retry, options.pause_after(failures_, retry_after)};
}

RetryVerdict Retries::after_short_answer(const TransferOptions& options) {
  failures_ = 0;
  if (attempts_ >= std::max(options.most_attempts, 1)) return {RetryNext::TooSlow};
  return {RetryNext::Retry};
}

}  // namespace nk
