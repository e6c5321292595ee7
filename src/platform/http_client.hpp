#pragma once
// The one HTTP client of the back end (libcurl). `get` builds its own session and releases it
// before it returns; runs that fetch many files share one session (http_session.hpp).
//
// What goes on the wire is fixed: GET over HTTP/1.1, no header of our own (libcurl sends Host
// and "Accept: */*"; no User-Agent, no Accept-Encoding, no cookies), redirects followed up to
// 10 in a row, http and https only (redirects included), TLS peer and host verified.
// Failures are libcurl's own descriptions, passed on unchanged.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk::platform::http {

inline constexpr std::chrono::milliseconds kManifestTimeLimit{60'000};
inline constexpr std::chrono::milliseconds kFileTimeLimit{600'000};
// A file server that has not begun to answer within this has stalled.
inline constexpr std::chrono::milliseconds kFileFirstByteTimeLimit{60'000};

// An exchange that stalled: it moved less than the low-speed rule asks, or ran out of time.
inline constexpr std::string_view kServerTooSlow = "Сервер отвечает слишком медленно";

struct Options {
  // The time limit applies twice: once to getting the response (connection, TLS, request,
  // every redirect, status line and headers of the final response) and once more to
  // receiving the whole body.
  std::chrono::milliseconds response_time_limit = kManifestTimeLimit;
  std::chrono::milliseconds body_time_limit = kManifestTimeLimit;
  // The trust anchors for https. Empty: the system's CA bundle. Only tests set it, to trust
  // the CA they make; the product never fills it from outside input.
  std::filesystem::path ca_file;
  // Asked about ten times a second; true ends the exchange at once with libcurl's
  // aborted-by-callback text. Empty: never.
  std::function<bool()> stop;
  // The low-speed rule: an exchange that receives less than `low_speed_bytes_per_second` of
  // body in any stretch of `low_speed_time` (the wait for its answer included) has stalled and
  // ends as a transient failure. Time an exchange spends held back by its session's own rate
  // cap does not count. 0 ms: no such rule.
  std::uint64_t low_speed_bytes_per_second = 0;
  std::chrono::milliseconds low_speed_time{0};
};

Options options_with_time_limit(std::chrono::milliseconds limit);

// What file transfers get: the first byte within kFileFirstByteTimeLimit, the body within
// kFileTimeLimit, and under 1 KiB/s for 30 s is a stall.
Options file_transfer_options();

// The final response (after redirects), as known before its body.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string etag;           // as sent, quotes and any "W/" included
  std::string last_modified;  // as sent
  std::optional<std::chrono::seconds> retry_after;
  std::optional<std::uint64_t> range_start;  // first byte of a 206 answer's Content-Range
};

enum class BodyAction { Read, Skip };

// How a streamed response is taken. `on_head` is called once, before any body byte; Skip ends
// the exchange without reading the body (the call then succeeds). `on_body` gets the body in
// the pieces it arrives in. A failure of either ends the exchange with that failure's text.
struct Receiver {
  std::function<Result<BodyAction>(const ResponseHead&)> on_head;
  std::function<Status(std::string_view chunk)> on_body;
};

// GET `url`, streaming the body through `receiver`. Answers the final response's head.
Result<ResponseHead> get(std::string_view url, const Options& options, Receiver& receiver);

struct Response {
  long status = 0;
  std::string body;
};

// GET `url` with the whole body in memory.
Result<Response> get_whole(std::string_view url, const Options& options);

// A small document (a manifest, its signature, a chunk index) held whole under a byte limit.
struct SmallDocument {
  long status = 0;
  std::string body;        // read for a 2xx answer only: another status says all there is
  bool too_large = false;  // its length, announced or received, passed the limit; nothing more was read
};

// GET `url`, keeping at most `limit` bytes of body. A body beyond the limit ends the exchange
// at once (a server cannot make a small document take a client's memory); the call still
// succeeds, with `too_large`, so each caller names it in its own words.
Result<SmallDocument> get_small_document(std::string_view url, const Options& options, std::size_t limit);

// The address as a WHATWG URL parser would send it: surrounding C0 controls and spaces
// dropped, tabs and line breaks removed, the fragment cut off, and what a path or query may
// not hold (spaces, non-ASCII bytes of the UTF-8 text, quotes, angle brackets...) percent-
// encoded; "\" counts as "/" before the query of an http(s) address. A text without a scheme
// is refused with libcurl's malformed-URL description (libcurl would otherwise guess "http").
Result<std::string> request_url(std::string_view text);

}  // namespace nk::platform::http
