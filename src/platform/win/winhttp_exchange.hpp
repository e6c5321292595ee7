#pragma once
// One blocking WinHTTP exchange, shared by http::get and the Session of the Windows build.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.hpp"

namespace nk::http::winhttp {

struct ExchangeControl {
  std::vector<std::string> headers;  // extra request header lines, sent on every redirect too
  // True ends the exchange with libcurl's aborted-by-callback text; checked between steps.
  std::function<bool()> stop;
  // Called before `size` body bytes go to the receiver; may wait (a rate cap). False: stopped.
  std::function<bool(std::size_t size)> pace;
};

struct ExchangeOutcome {
  Result<ResponseHead> result;
  bool transient = false;  // a later attempt may not meet this failure
};

ExchangeOutcome exchange(std::string_view url, const Options& options, const ExchangeControl& control,
                         Receiver& receiver);

inline constexpr std::string_view kAbortedText = "Operation was aborted by an application callback";

}  // namespace nk::http::winhttp
