#pragma once
// Many GET exchanges over one libcurl multi session: connections and TLS sessions are reused
// from one exchange to the next, several run at once, and an optional token bucket caps the
// bytes received by all of them together (libcurl itself only caps single transfers).
// Every exchange follows the wire rules of http_client.hpp; `get` is one exchange in a session
// of its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "core/result.hpp"

namespace nk::platform::http {

struct Request {
  std::string url;
  // Extra header lines ("Range: bytes=10-"); empty for the plain exchange.
  std::vector<std::string> headers;
  // Replaces the options' body time limit for this exchange (a large file under a rate cap).
  std::optional<std::chrono::milliseconds> body_time_limit;
};

// An exchange ended by its caller (a stop, an abort), in libcurl's words on every system.
inline constexpr std::string_view kAbortedText = "Operation was aborted by an application callback";

// How one exchange ended. `transient` marks failures that a later attempt may not meet
// (refused or reset connections, time-outs, a body cut short).
struct Finished {
  std::uint64_t id = 0;
  Result<ResponseHead> result;
  bool transient = false;
  // It stalled under the low-speed rule or ran out of time: the server is too slow.
  bool too_slow = false;
};

class Session {
 public:
  // `max_bytes_per_second` 0: no cap.
  explicit Session(const Options& options, std::uint64_t max_bytes_per_second = 0);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts an exchange; `receiver` must live until the exchange is handed out by `run` or
  // ended by `abort`. Fails at once for an address that is not a valid URL.
  Status start(std::uint64_t id, const Request& request, Receiver& receiver);
  // Ends an exchange without handing it out.
  void abort(std::uint64_t id);
  // Drives the running exchanges for at most `wait` and answers those that ended meanwhile.
  std::vector<Finished> run(std::chrono::milliseconds wait);
  // Makes a `run` that waits return at once; from any thread.
  void wake();
  std::size_t running() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nk::platform::http
