#pragma once
// One blocking WinHTTP exchange, run by the Session of the Windows build on a thread of its own.
// The body reaches the receiver in pieces of up to kBodyPieceSize (kPacedPieceSize under a
// rate cap): WinHTTP answers a few KiB per read, and each piece costs a hand-over between
// threads. The pieces are filled in turn in two buffers of the caller, so the receiver may take
// one piece while the next is read; the caller keeps them until its receiver is done.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http_client.hpp"
#include "platform/http_session.hpp"

namespace nk::platform::http::winhttp {

struct ExchangeControl {
  std::vector<std::string> headers;  // extra request header lines, sent on every redirect too
  // True ends the exchange with libcurl's aborted-by-callback text; checked between steps.
  std::function<bool()> stop;
  // Called before `size` body bytes go to the receiver; may wait (a rate cap). False: stopped.
  std::function<bool(std::size_t size)> pace;
  // Called as body bytes arrive (before they are gathered into a piece): what the low-speed rule
  // measures.
  std::function<void(std::size_t size)> received;
  // The two buffers the body is gathered in, of one size.
  std::span<char> pieces[2];
};

inline constexpr std::size_t kBodyPieceSize = 1024 * 1024;
inline constexpr std::size_t kPacedPieceSize = 16 * 1024;
// A piece that has waited this long for more goes out as it is, so a slow body still arrives.
inline constexpr std::chrono::milliseconds kPieceHoldTime{100};

struct ExchangeOutcome {
  Result<ResponseHead> result;
  bool transient = false;  // a later attempt may not meet this failure
};

ExchangeOutcome exchange(std::string_view url, const Options& options, const ExchangeControl& control,
                         Receiver& receiver);

}  // namespace nk::platform::http::winhttp
