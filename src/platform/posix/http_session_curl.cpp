/*
 * Runs many HTTP GET exchanges side by side on one libcurl multi handle, under an optional shared
 * cap on the download rate. start() configures an easy handle and attaches it. Nothing moves until
 * the caller calls run(), which drives libcurl, waits at most once and returns the exchanges that
 * ended. In between, libcurl's callbacks gather the headers into the exchange's head, pass the
 * final one to the receiver, then feed it the body as far as the token bucket allows. An exchange
 * leaves the map when it completes, stalls, passes its deadline, is aborted or the multi handle
 * fails, and its easy handle may be kept for a later start().
 */
#include "platform/http_session.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <mutex>

#include "core/failure_text.hpp"
#include "platform/low_speed_rule.hpp"
#include "platform/redirect_rule.hpp"
#include "core/text.hpp"

namespace nk::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// curl_global_init must have finished before other libcurl calls, and call_once makes concurrent
// constructors wait for it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The trust anchors of one CA bundle, parsed once per process: OpenSSL 3 takes tens of
// milliseconds to parse the system's bundle, which would dominate every new connection.
X509_STORE* trust_store(const std::string& bundle) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<X509_STORE, StoreDeleter>> stores;
  // Held during the parse as well, so two threads that need the same bundle do not both read it.
  std::lock_guard lock(mutex);
  if (const auto found = stores.find(bundle); found != stores.end()) return found->second.get();
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  // A failed load is not stored, so the next connection tries the file again. A stored entry is
  // never erased, which keeps the returned pointer valid for later connections.
  if (!store || X509_STORE_load_file(store.get(), bundle.c_str()) != 1) return nullptr;
  return stores.emplace(bundle, std::move(store)).first->second.get();
}

// Called when a TLS connection is set up. A bundle that cannot be read leaves the store
// empty, so verification fails rather than trusting anything.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto& bundle = *static_cast<const std::string*>(user);
  if (X509_STORE* store = trust_store(bundle)) {
    // The set1 form takes a reference of its own, so freeing the connection's SSL_CTX leaves the
    // shared store alive in the map.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  }
  return CURLE_OK;
}

constexpr std::size_t kReceiveBufferSize = 256 * 1024;
// Smaller pieces keep a capped rate smooth.
constexpr std::size_t kCappedReceiveBufferSize = 16 * 1024;

// `prefix` in lower case. Compared in place: every header line of every response goes by here.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::ranges::equal(text.substr(0, prefix.size()), prefix,
                            [](char a, char b) { return ascii_lower(a) == b; });
}

// `name_length` counts the colon: for "ETag: abc\r\n" it is 5, and "abc" remains. The result
// points into libcurl's buffer and is valid only during the callback.
std::string_view header_value(std::string_view line, std::size_t name_length) {
  line.remove_prefix(name_length);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  // Reads digits from the very start and ignores what follows them. Text without a leading digit,
  // or a number too large for 64 bits, gives nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Seconds, or an HTTP date; a date in the past means now.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value) {
  // "120" gives 120 seconds. A date that begins with a weekday has no leading digit, so it falls
  // through to curl_getdate below; a date 90 seconds ahead gives 90.
  if (auto seconds = parse_number(value); seconds && *seconds < 86'400) {
    return std::chrono::seconds(static_cast<long long>(*seconds));
  }
  // curl_getdate needs a terminated string, which a view into a header line is not.
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when < 0) return std::nullopt;
  const time_t now = std::time(nullptr);
  return std::chrono::seconds(when > now ? static_cast<long long>(when - now) : 0);
}

// "bytes 100-999/1000" -> 100
std::optional<std::uint64_t> parse_range_start(std::string_view value) {
  if (!starts_with_ci(value, "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_number(value.substr(0, dash));
}

// Tells failures of the connection or the transfer, which another attempt may get past, from those
// that would likely repeat. A certificate that fails verification and a host name that does not
// resolve both land in the default and count as permanent.
bool transient_code(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The state of one exchange, seen by libcurl's callbacks.
struct Exchange {
  std::uint64_t id = 0;
  Session::Impl* session = nullptr;
  EasyHandle easy;
  HeaderList headers;
  Receiver* receiver = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  bool head_delivered = false;
  bool skipped = false;
  // Set when body_data refuses a piece for lack of tokens, cleared by resume_paused. While it is
  // set, the exchange is not judged for low speed, and its handle is not kept for reuse.
  bool paused = false;
  bool block_has_location = false;
  std::string location;  // the Location header of the response being read
  // Why a callback stopped the transfer. collect() prefers it to libcurl's code, which would only
  // say that a write failed.
  std::optional<std::string> callback_error;
  ResponseHead head;  // filled header by header; reset at every new response block

  // An exchange has two timed phases: start() opens the first with the response time limit, which
  // also covers redirects, and deliver_head() opens the second with the body time limit.
  Clock::time_point phase_start;
  Clock::time_point deadline;
  std::chrono::milliseconds body_time_limit{0};
  std::uint64_t body_bytes = 0;
  LowSpeedWatch low_speed;

  bool deliver_head();
  // libcurl's own wording for a time-out, for the phase that ran out.
  std::string timeout_text() const {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - phase_start).count();
    if (head_delivered && head.content_length) {
      return fmt::format("Operation timed out after {} milliseconds with {} out of {} bytes received", elapsed,
                         body_bytes, *head.content_length);
    }
    return fmt::format("Operation timed out after {} milliseconds with {} bytes received", elapsed, body_bytes);
  }
};

struct Session::Impl {
  Options options;
  std::string bundle;
  MultiHandle multi;
  // Declared before the exchanges and the spare handles, so it is destroyed after them: libcurl
  // refuses to clean up a share that an easy handle still uses.
  ShareHandle share;
  // Held by pointer because libcurl keeps the raw address of each exchange and of its error
  // buffer, so an exchange must not move while its handle is attached.
  std::map<std::uint64_t, std::unique_ptr<Exchange>> exchanges;
  // Handles of ended exchanges, taken again by the next ones: a new handle per file would
  // allocate and free its receive buffer each time, which costs a run of many small files
  // more than their bytes do.
  std::vector<EasyHandle> spare;

  // The token bucket: bytes that may still arrive now; below zero, a debt paid off over time.
  std::uint64_t rate = 0;
  double tokens = 0;
  Clock::time_point refilled = Clock::now();

  void refill() {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - refilled).count();
    refilled = now;
    // Idle time saves up at most a twentieth of a second's bytes, with a floor of 16 KiB. At
    // 1,000,000 bytes a second the ceiling is 50,000; below 327,680 a second the floor applies.
    const double burst = std::max(static_cast<double>(rate) / 20, 16.0 * 1024);
    tokens = std::min(burst, tokens + seconds * static_cast<double>(rate));
  }
  // True when `bytes` may be taken now.
  bool take(std::size_t bytes) {
    if (rate == 0) return true;
    refill();
    // A piece is taken whole as soon as the balance is positive, even if it costs more than is
    // there. With 1,000 tokens, a piece of 16,384 bytes leaves -15,384, and further pieces are
    // refused until that is paid off. Waiting for the full price instead could block forever on a
    // piece larger than the burst.
    if (tokens <= 0) return false;
    tokens -= static_cast<double>(bytes);
    return true;
  }
  std::chrono::milliseconds until_tokens() const {
    if (rate == 0 || tokens > 0) return std::chrono::milliseconds(0);
    // At 100,000 bytes a second a debt of 15,384 takes 153.84 ms. The cast drops the fraction and
    // the added millisecond makes it 154, so the balance is above zero when the wait ends.
    const double seconds = -tokens / static_cast<double>(rate);
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000) + 1);
  }

  // Ends an exchange in libcurl and keeps its handle for another; the exchange is then erased.
  void retire(Exchange& ex);
  void collect(std::vector<Finished>& out);
  void check_deadlines(std::vector<Finished>& out);
  bool stalled(Exchange& ex, Clock::time_point now);
  void resume_paused();
};

bool Exchange::deliver_head() {
  // Set before the receiver is called, so on_head runs at most once per exchange, even if it
  // throws.
  head_delivered = true;
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  head.status = status;
  head.content_length.reset();
  // libcurl reports -1 for an unknown length, which leaves content_length empty.
  if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
  phase_start = Clock::now();
  deadline = phase_start + body_time_limit;
  if (!receiver->on_head) return true;
  auto action = receiver->on_head(head);
  if (!action) {
    callback_error = std::move(action.error());
    return false;
  }
  if (*action == BodyAction::Skip) {
    skipped = true;
    // Returning false makes the calling callback return 0, which ends the transfer in libcurl.
    // `skipped` lets collect() tell this wanted end from a failure.
    return false;
  }
  return true;
}

namespace {

// Runs one of libcurl's callbacks. An exception must not cross libcurl's C frames, where it
// would end the process: it ends the exchange with its text instead.
template <class Body>
std::size_t guarded(Exchange& ex, Body body) {
  try {
    return body();
  } catch (...) {
    ex.callback_error = current_exception_text();
    return 0;
  }
}

// Handles one header line. Returning its full length accepts it; 0 makes libcurl fail the
// transfer.
std::size_t header_line(Exchange& ex, std::string_view line) {
  const std::size_t n = line.size();
  if (starts_with_ci(line, "http/")) {
    ex.block_has_location = false;
    ex.location.clear();
    // One exchange may see several responses, such as a 302 and then a 200. Starting afresh at
    // each status line keeps the ETag or Retry-After of the earlier one out of the final head.
    ex.head = {};
  } else if (starts_with_ci(line, "location:")) {
    ex.block_has_location = true;
    ex.location = line.substr(9);
  } else if (starts_with_ci(line, "etag:")) {
    ex.head.etag = header_value(line, 5);
  } else if (starts_with_ci(line, "last-modified:")) {
    ex.head.last_modified = header_value(line, 14);
  } else if (starts_with_ci(line, "retry-after:")) {
    ex.head.retry_after = parse_retry_after(header_value(line, 12));
  } else if (starts_with_ci(line, "content-range:")) {
    ex.head.range_start = parse_range_start(header_value(line, 14));
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends a block of headers. A 100 is passed over and the next block awaited; a
    // 304, or a 3xx without Location, counts as final and is delivered.
    long status = 0;
    curl_easy_getinfo(ex.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    // libcurl follows a 3xx that names a new location; its head is not the final one.
    const bool followed = status >= 300 && status < 400 && status != 304 && ex.block_has_location;
    if (followed) {
      char* current = nullptr;
      curl_easy_getinfo(ex.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
      // Checked while the redirecting response is still being read, so a refusal stops the
      // transfer before libcurl requests the new location.
      if (auto allowed = check_redirect(current ? current : "", ex.location); !allowed) {
        ex.callback_error = std::move(allowed.error());
        return 0;
      }
    }
    if (!interim && !followed && !ex.deliver_head()) return 0;
  }
  return n;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ex.head_delivered) return size * count;  // trailers
  return guarded(ex, [&] { return header_line(ex, std::string_view(data, size * count)); });
}

std::size_t body_data(Exchange& ex, char* data, std::size_t n) {
  // Makes sure the receiver has had its chance to see or refuse the head before any body reaches
  // it.
  if (!ex.head_delivered && !ex.deliver_head()) return 0;
  // Asked before the bytes are counted or handed on: libcurl keeps a refused piece and delivers it
  // again after the pause, so counting it here would count it twice.
  if (!ex.session->take(n)) {
    ex.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  ex.body_bytes += n;
  if (ex.receiver->on_body) {
    if (auto written = ex.receiver->on_body(std::string_view(data, n)); !written) {
      ex.callback_error = std::move(written.error());
      return 0;
    }
  }
  return n;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  return guarded(ex, [&] { return body_data(ex, data, size * count); });
}

}  // namespace

void Session::Impl::collect(std::vector<Finished>& out) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* private_data = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &private_data);
    auto* ex = static_cast<Exchange*>(private_data);
    // Copied out before retire(), because the message does not survive the removal of its handle
    // from the multi handle.
    const CURLcode code = message->data.result;
    Finished done;
    done.id = ex->id;
    if (ex->callback_error) {
      done.result = fail(std::move(*ex->callback_error));
    } else if (ex->skipped) {
      // Tested before the code, since libcurl reports a skipped body as a write error.
      done.result = ex->head;
    } else if (code != CURLE_OK) {
      done.result = fail(ex->error_buffer[0] != '\0' ? std::string(ex->error_buffer) : curl_easy_strerror(code));
      done.transient = transient_code(code);
    } else if (!ex->head_delivered && !ex->deliver_head() && ex->callback_error) {
      done.result = fail(std::move(*ex->callback_error));
    } else {
      done.result = ex->head;
    }
    // Must come before the erase: the easy handle has to be detached before the exchange that owns
    // it is destroyed.
    retire(*ex);
    out.push_back(std::move(done));
    const std::uint64_t id = ex->id;
    exchanges.erase(id);
  }
}

bool Session::Impl::stalled(Exchange& ex, Clock::time_point now) {
  // The silence of a paused exchange is caused by the rate cap, not by the server, so the watch is
  // held instead of consulted.
  if (ex.paused) {
    ex.low_speed.hold(now, ex.body_bytes);
    return false;
  }
  return ex.low_speed.stalled(options, now, ex.body_bytes, rate, exchanges.size());
}

void Session::Impl::check_deadlines(std::vector<Finished>& out) {
  const auto now = Clock::now();
  for (auto it = exchanges.begin(); it != exchanges.end();) {
    Exchange& ex = *it->second;
    if (stalled(ex, now)) {
      out.push_back({ex.id, fail(std::string(kServerTooSlow)), true, true});
      retire(ex);
      it = exchanges.erase(it);
      continue;
    }
    // The deadline also applies to a paused exchange: time spent waiting for tokens counts against
    // its body time limit.
    if (now < ex.deadline) {
      ++it;
      continue;
    }
    out.push_back({ex.id, fail(ex.timeout_text()), true, true});
    retire(ex);
    it = exchanges.erase(it);
  }
}

void Session::Impl::retire(Exchange& ex) {
  constexpr std::size_t kMostSpare = 16;
  CURL* h = ex.easy.get();
  // Done for every exchange, kept or not. A handle that is not moved to `spare` stays in the
  // exchange and is freed with it.
  curl_multi_remove_handle(multi.get(), h);
  // A handle ended while paused is not taken again: how much of its pause and of the piece it
  // held libcurl forgets at the next start is libcurl's affair, not one to rely on.
  if (spare.size() >= kMostSpare || ex.paused) return;
  // Nothing of the exchange may be reached through the handle once the exchange is gone.
  curl_easy_setopt(h, CURLOPT_PRIVATE, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  spare.push_back(std::move(ex.easy));
}

void Session::Impl::resume_paused() {
  if (rate != 0) refill();
  for (auto& [id, ex] : exchanges) {
    // One balance serves all exchanges, in order of id. A resumed piece may use it up at once, and
    // the later ones then stay paused until another call.
    if (!ex->paused || tokens <= 0) continue;
    // Cleared before the call below, which may run body_data and set it again; clearing it
    // afterwards would lose that new pause.
    ex->paused = false;
    // May hand over the held piece at once, which may pause the exchange again.
    curl_easy_pause(ex->easy.get(), CURLPAUSE_CONT);
  }
}

Session::Session(const Options& options, std::uint64_t max_bytes_per_second) : impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->options = options;
  impl_->rate = max_bytes_per_second;
  impl_->multi.reset(curl_multi_init());
  impl_->share.reset(curl_share_init());
  // The exchanges share TLS sessions and DNS results, and work without the share if it could not
  // be made. No lock callbacks are set, so the session's handles must not be driven from two
  // threads at once.
  if (impl_->share) {
    curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(impl_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  impl_->bundle = options.ca_file.string();
  if (impl_->bundle.empty()) {
    // The system's CA bundle: libcurl's built-in path.
    EasyHandle probe(curl_easy_init());
    char* system_bundle = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
        system_bundle != nullptr) {
      // Copied while the probe handle is still alive. If no path is found the bundle stays empty,
      // and start() leaves libcurl's own CA settings in place.
      impl_->bundle = system_bundle;
    }
  }
}

Session::~Session() {
  // Detaches each handle before its exchange is freed. The spare handles were already detached by
  // retire().
  for (auto& [id, ex] : impl_->exchanges) curl_multi_remove_handle(impl_->multi.get(), ex->easy.get());
  impl_->exchanges.clear();
}

// Prepares and attaches an exchange; the network is used only from run(). The receiver is kept by
// address and must outlive the exchange. The id must not belong to a running exchange, because
// storing the new one would destroy the old while its handle is still attached.
Status Session::start(std::uint64_t id, const Request& request, Receiver& receiver) {
  auto url = request_url(request.url);
  if (!url) return fail(url.error());
  if (!impl_->multi) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  auto ex = std::make_unique<Exchange>();
  ex->id = id;
  ex->session = impl_.get();
  ex->receiver = &receiver;
  if (!impl_->spare.empty()) {
    ex->easy = std::move(impl_->spare.back());
    impl_->spare.pop_back();
  } else {
    ex->easy.reset(curl_easy_init());
  }
  if (!ex->easy) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

  CURL* h = ex->easy.get();
  curl_easy_setopt(h, CURLOPT_PRIVATE, ex.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex->error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Without this, the blank line after a proxy's answer to CONNECT would reach header_line and
  // pass for the end of the final head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (impl_->share) curl_easy_setopt(h, CURLOPT_SHARE, impl_->share.get());
  if (!impl_->bundle.empty()) {
    // Keeps libcurl from loading the bundle itself for a connection; on_ssl_context supplies the
    // parsed store instead. It reads the path through a pointer to impl_->bundle, which must
    // therefore stay unchanged while handles exist.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &impl_->bundle);
  }
  const std::size_t buffer = impl_->rate != 0 ? kCappedReceiveBufferSize : kReceiveBufferSize;
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(buffer));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, ex.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, ex.get());
  for (const std::string& line : request.headers) {
    // Returns the head of the list, or null with the old list intact. From the second line on, the
    // head is the pointer already owned, so it is released first: reset() alone would free the
    // list just extended.
    curl_slist* grown = curl_slist_append(ex->headers.get(), line.c_str());
    if (grown == nullptr) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    (void)ex->headers.release();
    ex->headers.reset(grown);
  }
  // Set even when empty: a handle taken again keeps what its last exchange was given.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex->headers.get());

  ex->body_time_limit = request.body_time_limit.value_or(impl_->options.body_time_limit);
  // The response limit runs from here, not from the first run(), so a late run() uses up part of
  // it.
  ex->phase_start = Clock::now();
  ex->deadline = ex->phase_start + impl_->options.response_time_limit;
  ex->low_speed = LowSpeedWatch(ex->phase_start);
  if (const CURLMcode code = curl_multi_add_handle(impl_->multi.get(), h); code != CURLM_OK) {
    return fail(curl_multi_strerror(code));
  }
  impl_->exchanges[id] = std::move(ex);
  return {};
}

// Ends an exchange without a Finished entry; an unknown id is ignored. Not to be called from that
// exchange's own receiver, since the exchange would be destroyed while its callback is still
// running.
void Session::abort(std::uint64_t id) {
  const auto found = impl_->exchanges.find(id);
  if (found == impl_->exchanges.end()) return;
  impl_->retire(*found->second);
  impl_->exchanges.erase(found);
}

std::size_t Session::running() const { return impl_->exchanges.size(); }

// Cuts short the poll in run(). Unlike the other calls here, curl_multi_wakeup may be made from
// another thread.
void Session::wake() { curl_multi_wakeup(impl_->multi.get()); }

// Does one round of work and returns what ended, which may be nothing, so callers repeat it while
// running() is above zero. Data that is ready is handled before any waiting, and again after it.
std::vector<Finished> Session::run(std::chrono::milliseconds wait) {
  std::vector<Finished> finished;
  auto fail_all = [&](CURLMcode code) {
    // A failure of the multi handle concerns every exchange, so all are reported as failed and not
    // transient. Their handles are freed, not kept as spares.
    for (auto& [id, ex] : impl_->exchanges) {
      curl_multi_remove_handle(impl_->multi.get(), ex->easy.get());
      finished.push_back({id, fail(curl_multi_strerror(code)), false, false});
    }
    impl_->exchanges.clear();
  };
  auto perform = [&]() -> bool {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(impl_->multi.get(), &running); code != CURLM_OK) {
      fail_all(code);
      return false;
    }
    impl_->collect(finished);
    return true;
  };
  impl_->resume_paused();
  if (!perform()) return finished;
  impl_->check_deadlines(finished);
  // Results in hand are returned at once instead of being held back for the length of a poll.
  if (!finished.empty() || impl_->exchanges.empty()) return finished;

  auto nearest = Clock::now() + wait;
  for (const auto& [id, ex] : impl_->exchanges) nearest = std::min(nearest, ex->deadline);
  bool any_paused = false;
  for (const auto& [id, ex] : impl_->exchanges) any_paused |= ex->paused;
  // The end of a pause is no network event, so the poll would not wake for it. The wait is cut to
  // the moment the debt is paid, and resume_paused() below then continues the transfer.
  if (any_paused) nearest = std::min(nearest, Clock::now() + impl_->until_tokens());
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
  // A `wait` of 5,000 ms still polls for 1,000 at most, so stalls are looked for about once a
  // second even when nothing arrives. A moment already past gives 0, and the poll is left out.
  const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1000));
  if (wait_ms > 0) {
    if (const CURLMcode code = curl_multi_poll(impl_->multi.get(), nullptr, 0, wait_ms, nullptr); code != CURLM_OK) {
      fail_all(code);
      return finished;
    }
  }
  impl_->resume_paused();
  if (!perform()) return finished;
  impl_->check_deadlines(finished);
  return finished;
}

}  // namespace nk::platform::http
