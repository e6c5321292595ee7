#include "platform/http_client.hpp"

#include "core/text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "core/failure_text.hpp"
#include "core/redirect_rule.hpp"

namespace nk::http {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Keeps the easy handle attached to the multi handle for exactly one transfer, so the easy
// handle is detached before either is cleaned up.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~Attachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  CURLMcode attach() {
    const CURLMcode code = curl_multi_add_handle(multi_, easy_);
    attached_ = code == CURLM_OK;
    return code;
  }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The trust anchors of one CA bundle, parsed once per process. OpenSSL 3 takes tens of
// milliseconds to parse the system's bundle, and a run makes one connection per file, so
// parsing it for every handle would dominate installing small files over https. Only the
// parsed certificates are shared: handles, connections and TLS sessions stay per call.
X509_STORE* trust_store(const std::string& bundle) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<X509_STORE, StoreDeleter>> stores;
  std::lock_guard lock(mutex);
  if (const auto found = stores.find(bundle); found != stores.end()) return found->second.get();
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), bundle.c_str()) != 1) return nullptr;
  return stores.emplace(bundle, std::move(store)).first->second.get();
}

// Called when a TLS connection is set up. A bundle that cannot be read leaves the store
// empty, so verification fails rather than trusting anything.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  const auto& bundle = *static_cast<const std::string*>(user);
  if (X509_STORE* store = trust_store(bundle)) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  }
  return CURLE_OK;
}

constexpr std::size_t kReceiveBufferSize = 256 * 1024;

// The state of one exchange, seen by libcurl's callbacks.
struct Exchange {
  CURL* easy = nullptr;
  Receiver* receiver = nullptr;
  const Options* options = nullptr;

  bool head_delivered = false;
  bool skipped = false;
  bool block_has_location = false;
  std::string location;  // the Location header of the response being read
  std::optional<std::string> callback_error;
  ResponseHead head;

  Clock::time_point phase_start;
  Clock::time_point deadline;
  std::uint64_t body_bytes = 0;

  // The final response's head is complete: the body phase starts with its own time limit.
  bool deliver_head() {
    head_delivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    head.status = status;
    if (length >= 0) head.content_length = static_cast<std::uint64_t>(length);
    phase_start = Clock::now();
    deadline = phase_start + options->body_time_limit;
    if (!receiver->on_head) return true;
    auto action = receiver->on_head(head);
    if (!action) {
      callback_error = std::move(action.error());
      return false;
    }
    if (*action == BodyAction::Skip) {
      skipped = true;
      return false;
    }
    return true;
  }
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return ascii_lower(text.substr(0, prefix.size())) == prefix;
}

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

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (ex.head_delivered) return n;  // trailers
  return guarded(ex, [&]() -> std::size_t {
    if (starts_with_ci(line, "http/")) {
      ex.block_has_location = false;
      ex.location.clear();
    } else if (starts_with_ci(line, "location:")) {
      ex.block_has_location = true;
      ex.location = line.substr(9);
    } else if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
      const bool interim = status >= 100 && status < 200;
      // libcurl follows a 3xx that names a new location; its head is not the final one.
      const bool followed = status >= 300 && status < 400 && status != 304 && ex.block_has_location;
      if (followed) {
        char* current = nullptr;
        curl_easy_getinfo(ex.easy, CURLINFO_EFFECTIVE_URL, &current);
        if (auto allowed = check_redirect(current ? current : "", ex.location); !allowed) {
          ex.callback_error = std::move(allowed.error());
          return 0;
        }
      }
      if (!interim && !followed && !ex.deliver_head()) return 0;
    }
    return n;
  });
}

std::size_t take_body(Exchange& ex, char* data, std::size_t n) {
  if (!ex.head_delivered && !ex.deliver_head()) return 0;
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
  return guarded(ex, [&]() -> std::size_t { return take_body(ex, data, size * count); });
}

// libcurl's own wording for a time-out, for the phase that ran out.
std::string timeout_text(const Exchange& ex) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - ex.phase_start).count();
  if (ex.head_delivered && ex.head.content_length) {
    return fmt::format("Operation timed out after {} milliseconds with {} out of {} bytes received",
                       elapsed, ex.body_bytes, *ex.head.content_length);
  }
  return fmt::format("Operation timed out after {} milliseconds with {} bytes received", elapsed,
                     ex.body_bytes);
}


}  // namespace

Result<ResponseHead> get(std::string_view url_text, const Options& options, Receiver& receiver) {
  global_init_once();
  auto url = request_url(url_text);
  if (!url) return fail(url.error());

  EasyHandle easy(curl_easy_init());
  if (!easy) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
  MultiHandle multi(curl_multi_init());
  if (!multi) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

  Exchange ex;
  ex.easy = easy.get();
  ex.receiver = &receiver;
  ex.options = &options;

  char error_buffer[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's CA bundle (libcurl's built-in path), or the tests' own CA.
  std::string bundle = options.ca_file.string();
  if (bundle.empty()) {
    char* system_bundle = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
      bundle = system_bundle;
    }
  }
  if (!bundle.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &bundle);
  }
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferSize));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);

  Attachment attachment(multi.get(), h);
  if (const CURLMcode code = attachment.attach(); code != CURLM_OK) {
    return fail(curl_multi_strerror(code));
  }

  ex.phase_start = Clock::now();
  ex.deadline = ex.phase_start + options.response_time_limit;
  for (;;) {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
      return fail(curl_multi_strerror(code));
    }
    if (running == 0) break;
    const auto now = Clock::now();
    if (now >= ex.deadline) return fail(timeout_text(ex));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ex.deadline - now).count();
    const int wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 1000));
    if (const CURLMcode code = curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
        code != CURLM_OK) {
      return fail(curl_multi_strerror(code));
    }
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
  }
  if (ex.callback_error) return fail(std::move(*ex.callback_error));
  if (ex.skipped) return ex.head;
  if (result != CURLE_OK) {
    return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(result));
  }
  if (!ex.head_delivered && !ex.deliver_head()) {
    if (ex.callback_error) return fail(std::move(*ex.callback_error));
  }
  return ex.head;
}

}  // namespace nk::http
