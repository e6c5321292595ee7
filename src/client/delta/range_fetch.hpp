#pragma once
// The byte ranges of a published file that a delta update lacks, fetched over one session:
// several at once and under the run's cap, each into its own place in one file, a transient
// failure retried from where it stopped. The assembly reads the first ranges while later ones
// still arrive.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/delta/delta_plan.hpp"
#include "client/control/run_control.hpp"
#include "client/transfer/retries.hpp"
#include "client/transfer/transfer_session.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"
#include "platform/http_session.hpp"

namespace nk {

class RangeFetcher {
 public:
  // `into` receives the ranges one after another, in their order.
  RangeFetcher(std::string url, std::span<const ByteRange> ranges, platform::File& into,
               const TransferOptions& options, std::uint64_t max_bytes_per_second);
  RangeFetcher(const RangeFetcher&) = delete;
  RangeFetcher& operator=(const RangeFetcher&) = delete;

  // How many bytes of `into` from `offset` on are in place, waiting (and driving the
  // transfers) until there is at least one. Fails with kRunStopped when the run is stopped,
  // and with the cause when this server cannot serve the ranges: a status other than 206 for
  // exactly the range asked, a failure that is not transient, or one transient too often.
  Result<std::uint64_t> ready_at(std::uint64_t offset, const RunControl& control);
  // Drives the transfers without waiting, for a caller busy with other work meanwhile.
  void pump();

 private:
  using Clock = std::chrono::steady_clock;
  struct Piece {
    ByteRange range;
    std::uint64_t place = 0;  // where it starts in `into`
    std::uint64_t received = 0;
    Retries retries;
    bool transient_status = false;  // set by the current attempt's head
    std::optional<std::chrono::seconds> retry_after;
    Clock::time_point not_before{};
    platform::http::Receiver receiver;
  };

  void start_more();
  void start(std::size_t number);
  void drive(std::chrono::milliseconds wait);
  void finished(const platform::http::Finished& done);
  Result<platform::http::BodyAction> on_head(Piece& piece, const platform::http::ResponseHead& head);
  Status on_body(Piece& piece, std::string_view bytes);

  std::string url_;
  platform::File& into_;
  const TransferOptions& options_;
  std::uint64_t max_bytes_per_second_;
  platform::http::Session session_;
  std::vector<Piece> pieces_;
  std::size_t next_ = 0;              // the first piece never started
  std::vector<std::size_t> retries_;  // pieces waiting for their next attempt
  std::optional<std::string> unusable_;
};

}  // namespace nk
