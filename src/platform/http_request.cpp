/*
 * Turns address text into the form handed to libcurl and wraps `get` for callers that want a body
 * in memory. `request_url` cleans and splits the text and percent-encodes path and query through
 * `append_encoded`. `get_whole` and `get_small_document` each build a Receiver whose callbacks
 * write into a local result while `get` runs, then weigh that result against what `get` returned.
 * The two option builders set time limits for such calls and leave the other fields at their
 * defaults.
 */
#include <algorithm>

#include "platform/http_client.hpp"

namespace nk::platform::http {
namespace {

// The parameter is unsigned for a reason: as a signed char, a UTF-8 byte such as 0xC3 would be
// negative and pass as a space.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Path and query differ in a few characters: a quote ' is encoded in the query, while `, { and }
// are encoded in the path. A % passes unchanged, so escapes already in the text are not encoded
// twice.
void append_encoded(std::string& out, std::string_view part, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' ||
                        (query ? c == '\'' : (c == '`' || c == '{' || c == '}'));
    if (encode) {
      out += '%';
      // The high four bits come first: a space, 0x20, becomes %20, and the two UTF-8 bytes C3 A9
      // become %C3%A9.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
}

// libcurl's wording, kept on every system so a bad address reads the same everywhere.
constexpr std::string_view kMalformedUrl = "URL using bad/illegal format or missing URL";

}  // namespace

Options options_with_time_limit(std::chrono::milliseconds limit) {
  Options options;
  options.response_time_limit = limit;
  options.body_time_limit = limit;
  return options;
}

Options file_transfer_options() {
  Options options;
  options.response_time_limit = kFileFirstByteTimeLimit;
  // Together with the next two lines: without a rate cap, a 30-second stretch has to bring 30 *
  // 1024 = 30720 bytes, or LowSpeedWatch calls the exchange stalled.
  options.body_time_limit = kFileTimeLimit;
  options.low_speed_bytes_per_second = 1024;
  options.low_speed_time = std::chrono::seconds(30);
  return options;
}

Result<std::string> request_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  // Tabs and line breaks go from the middle of the text too, and before the colon is sought, so a
  // wrapped address is joined first.
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  }

  const auto colon = url.find(':');
  const bool has_scheme = colon != std::string::npos && colon > 0 &&
                          ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) &&
                          std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char);
  if (!has_scheme) return fail(std::string(kMalformedUrl));

  // The fragment goes before the query is sought, so a ? behind # starts no query. `colon` stays
  // valid, since # is no scheme character and so must lie behind it.
  if (const auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);

  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // For these two schemes a backslash counts as a slash, both around the authority and in the
  // path; in the query it stays as it is.
  const bool web = scheme == "http" || scheme == "https";

  std::string out = url.substr(0, colon + 1);
  std::string_view rest = std::string_view(url).substr(colon + 1);
  const auto is_slash = [&](char c) { return c == '/' || (web && c == '\\'); };
  // The authority, when present, is left to libcurl (host names, ports, IDNA).
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    std::size_t end = 2;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
    out += "//";
    out += rest.substr(2, end - 2);
    rest.remove_prefix(end);
  }
  const auto question = rest.find('?');
  std::string path(rest.substr(0, question));
  if (web) std::replace(path.begin(), path.end(), '\\', '/');
  append_encoded(out, path, false);
  // A ? with nothing behind it is kept, so `/a?` and `/a` stay different addresses.
  if (question != std::string_view::npos) {
    out += '?';
    append_encoded(out, rest.substr(question + 1), true);
  }
  return out;
}

// The body has no size limit here, and the status is passed on unjudged for the caller to check.
// On failure the part received so far is dropped.
Result<Response> get_whole(std::string_view url, const Options& options) {
  Response response;
  Receiver receiver;
  receiver.on_body = [&](std::string_view chunk) -> Status {
    response.body.append(chunk);
    return {};
  };
  auto head = get(url, options, receiver);
  if (!head) return fail(head.error());
  response.status = head->status;
  return response;
}

// A status outside 200 to 299 and a body over `limit` are both answers, not failures: the caller
// reads `status` and `too_large`.
Result<SmallDocument> get_small_document(std::string_view url, const Options& options, std::size_t limit) {
  SmallDocument document;
  Receiver receiver;
  receiver.on_head = [&](const ResponseHead& head) -> Result<BodyAction> {
    document.status = head.status;
    if (head.status < 200 || head.status > 299) return BodyAction::Skip;
    if (head.content_length && *head.content_length > limit) {
      document.too_large = true;
      return BodyAction::Skip;
    }
    // A body as long as announced then needs no growing (which would hold it twice for a moment).
    if (head.content_length) document.body.reserve(static_cast<std::size_t>(*head.content_length));
    return BodyAction::Read;
  };
  receiver.on_body = [&](std::string_view chunk) -> Status {
    // The body never grows past `limit`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 3 exceeds the 2 left and is refused, while a chunk of 2 still fits.
    if (chunk.size() > limit - document.body.size()) {
      document.too_large = true;
      return fail(std::string_view("too large"));  // ends the exchange; `too_large` says why
    }
    document.body.append(chunk);
    return {};
  };
  auto head = get(url, options, receiver);
  // This comes before the check of `head`: refusing a chunk ends the exchange with an error, which
  // would otherwise hide the reason.
  if (document.too_large) {
    document.body.clear();
    return document;
  }
  if (!head) return fail(head.error());
  return document;
}

}  // namespace nk::platform::http
