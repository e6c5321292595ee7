// The HTTP client on Windows: WinHTTP, one session per call, with the same behaviour as the
// libcurl client elsewhere. WinHTTP's own redirect handling is off: redirects are followed
// here, so that the count, the schemes and the time limit stay under this code's control.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <vector>

#include "platform/redirect_rule.hpp"
#include "platform/files.hpp"
#include "platform/http_client.hpp"
#include "platform/win/wide_text.hpp"
#include "platform/win/winhttp_exchange.hpp"
#include <cwchar>

namespace nk::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

// WinHTTP answers a failed open with null, and unique_ptr never runs its deleter on null. These
// handles need WinHttpCloseHandle, so win::Handle, which calls CloseHandle, cannot own them.
struct InternetDeleter {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetDeleter>;

struct CertDeleter {
  void operator()(const CERT_CONTEXT* cert) const { ::CertFreeCertificateContext(cert); }
};
using CertHandle = std::unique_ptr<const CERT_CONTEXT, CertDeleter>;

// Flag 0 does not force the store's memory away: a certificate context still held from it stays
// usable until it is freed itself.
struct StoreDeleter {
  void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
using StoreHandle = std::unique_ptr<void, StoreDeleter>;

struct ChainDeleter {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using ChainHandle = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

// Ten redirects are followed and an eleventh is an error, so one call sends at most eleven
// requests.
constexpr int kMaxRedirects = 10;
// How often a long body asks the caller's stop when no piece goes out meanwhile.
constexpr std::chrono::milliseconds kStopInterval{100};

// WinHTTP's failures in the words the libcurl client uses for the same situations, so that a
// player reads the same text on every system; the code is kept for support.
std::string winhttp_error_text(DWORD code, std::string_view host, INTERNET_PORT port) {
  // The code is appended to whichever text is chosen, as in "Connection died (os error 12030)".
  std::string text;
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = fmt::format("Could not resolve host: {}", host); break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = fmt::format("Failed to connect to {} port {}: Couldn't connect to server", host, port);
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR: text = "Connection died"; break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "Weird server reply"; break;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "URL using bad/illegal format or missing URL"; break;
    case ERROR_WINHTTP_SECURE_FAILURE: text = "SSL connect error"; break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "SSL certificate problem: unable to get local issuer certificate";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: text = "SSL certificate problem: certificate has expired"; break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = fmt::format("SSL: no alternative certificate subject name matches target host name '{}'", host);
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      text = "SSL certificate problem: invalid certificate";
      break;
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: text = "Weird server reply: header too large"; break;
    default: {
      // The system's own text (WinHTTP's messages live in its module), or the bare code.
      wchar_t* buffer = nullptr;
      // With ALLOCATE_BUFFER the call expects the address of a pointer in place of a buffer, hence
      // the cast, and the memory it allocates must go back through LocalFree. IGNORE_INSERTS is
      // needed because no arguments are passed for placeholders in the message.
      const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                                FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
      // On failure the length is 0 and the pointer stays null, which gives an empty message. The
      // view points into the system's buffer, so the text has to be converted before LocalFree.
      std::wstring_view message(buffer != nullptr ? buffer : L"", length);
      while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.remove_suffix(1);
      text = message.empty() ? std::string("Network failure") : win::to_utf8(message);
      ::LocalFree(buffer);
    }
  }
  return fmt::format("{} (os error {})", text, code);
}

// Takes digits only: a sign, a space or any other character makes the whole text no number.
std::optional<std::uint64_t> parse_number(std::wstring_view text) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 unsigned bits, so
  // the loop cannot overflow. Longer texts are refused, even with leading zeros.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

// Seconds, or an HTTP date; a date in the past means now.
std::optional<std::chrono::seconds> parse_retry_after(const std::wstring& value) {
  // Only a count below one day is taken as seconds, so "120" gives two minutes; other values go on
  // to the date parser.
  if (auto seconds = parse_number(value); seconds && *seconds < 86'400) {
    return std::chrono::seconds(static_cast<long long>(*seconds));
  }
  SYSTEMTIME when{};
  if (!::WinHttpTimeToSystemTime(value.c_str(), &when)) return std::nullopt;
  FILETIME when_file{};
  FILETIME now_file{};
  if (!::SystemTimeToFileTime(&when, &when_file)) return std::nullopt;
  ::GetSystemTimeAsFileTime(&now_file);
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
  };
  // Ticks are 100 ns, so ten million make a second and a remainder is dropped: 2.9 s left gives 2.
  // The subtraction is signed, so a past date turns negative and becomes 0 below, where an
  // unsigned one would wrap to a huge wait.
  const long long left = (ticks(when_file) - ticks(now_file)) / 10'000'000;
  return std::chrono::seconds(left > 0 ? left : 0);
}

// "bytes 100-999/1000" -> 100
std::optional<std::uint64_t> parse_range_start(std::wstring_view value) {
  // The size is tested first because a view need not end in a null and the comparison looks at six
  // characters. The unit matches in any letter case.
  if (value.size() < 6 || ::_wcsnicmp(value.data(), L"bytes ", 6) != 0) return std::nullopt;
  value.remove_prefix(6);
  const auto dash = value.find(L'-');
  if (dash == std::wstring_view::npos) return std::nullopt;
  return parse_number(value.substr(0, dash));
}

// One address taken apart for WinHTTP.
struct Target {
  std::string url;  // as sent
  std::string scheme;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path_and_query;
  bool secure() const { return scheme == "https"; }
};

// Changes only ASCII letters, so the result does not depend on the process's locale.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::string unsupported_protocol_text(std::string_view scheme) {
  return fmt::format("Protocol \"{}\" not supported", scheme);
}

Result<Target> parse_target(const std::string& url) {
  Target target;
  target.url = url;
  target.scheme = lower(url.substr(0, url.find(':')));
  if (target.scheme != "http" && target.scheme != "https") return fail(unsupported_protocol_text(target.scheme));
  const std::wstring wide = win::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 beside a null pointer asks WinHttpCrackUrl to point into the given text instead
  // of copying. The parts are therefore not null-terminated, need their lengths, and are valid
  // only while `wide` lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) || parts.dwHostNameLength == 0) {
    return fail(std::string("URL using bad/illegal format or missing URL"));
  }
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path_and_query.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.path_and_query.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A request line needs a path, so an address that names only a host asks for the root.
  if (target.path_and_query.empty()) target.path_and_query = L"/";
  return target;
}

// The path with its "." and ".." segments resolved, as a browser resolves a reference.
std::string remove_dot_segments(std::string_view path) {
  // Walks the segments and keeps a stack of them: "/a/b/../c/." pushes a and b, drops b, pushes c,
  // and comes out as "/a/c/", because a final dot segment names a folder.
  std::vector<std::string_view> kept;
  bool ends_in_folder = false;
  std::size_t at = 1;  // after the leading "/"
  // The bound includes the end itself: in "/a/" the last round finds an empty segment, and keeping
  // it preserves the trailing slash.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    ends_in_folder = segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." above the root is dropped, so a reference cannot climb past "/".
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    at = end + 1;
  }
  std::string out;
  for (const auto segment : kept) out.append("/").append(segment);
  if (ends_in_folder || out.empty()) out += '/';
  return out;
}

// The absolute address a Location header names, seen from `base`.
std::string resolve_location(const Target& base, const std::string& location) {
  // A colon ahead of any "/", "?" or "#" ends a scheme, so the reference is absolute already. In
  // "/a:b" the slash comes first and the colon belongs to the path.
  const auto colon = location.find(':');
  const auto first_special = location.find_first_of("/?#");
  if (colon != std::string::npos && (first_special == std::string::npos || colon < first_special)) return location;
  const std::string origin = fmt::format("{}://{}:{}", base.scheme, win::to_utf8(base.host), base.port);
  // A reference like "//host/x" takes only the scheme from the base. This test has to precede the
  // one for a single "/", which would match as well and keep the old host.
  if (location.starts_with("//")) return base.scheme + ":" + location;
  std::string path = win::to_utf8(base.path_and_query);
  // The base's own query is never inherited; a reference of "?y" replaces it and keeps the full
  // path.
  path = path.substr(0, path.find('?'));
  if (location.starts_with("?")) return origin + path + location;
  // A relative reference replaces what follows the last slash: base "/a/b?x" with "c?y" gives
  // "/a/c?y".
  const std::string reference = location.starts_with("/") ? location : path.substr(0, path.rfind('/') + 1) + location;
  const auto query = reference.find('?');
  // Dot segments are resolved in the path alone; dots inside the query are data and stay.
  return origin + remove_dot_segments(std::string_view(reference).substr(0, query)) +
         (query == std::string::npos ? "" : reference.substr(query));
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
  // The first query has no buffer and is expected to fail with the size needed, in bytes and with
  // room for the closing null. Any other outcome, such as a missing header, gives nullopt.
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, name, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, name, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) return std::nullopt;
  // After a successful read the size no longer counts the closing null, so this resize cuts it off
  // the value.
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The trusted CA from the PEM file a test names, as a certificate store of its own.
Result<StoreHandle> load_ca_store(const std::filesystem::path& ca_file) {
  // A block that does not decode is skipped, and the load fails only when no certificate at all
  // reached the store. The store lives in memory, so the system's own list of trusted roots is not
  // touched.
  auto pem = read_whole_file(ca_file);
  if (!pem) return fail(fmt::format("error setting certificate file: {}", path_text(ca_file)));
  StoreHandle store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return fail(std::string("error setting certificate file"));
  std::size_t at = 0;
  bool any = false;
  while ((at = pem->find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos) {
    const auto end = pem->find("-----END CERTIFICATE-----", at);
    if (end == std::string::npos) break;
    // 25 is the length of the END marker, which the decoder needs as part of the block.
    const std::string block = pem->substr(at, end + 25 - at);
    // The next search starts at the END marker, past this block's BEGIN, so the loop moves on even
    // when the block is skipped.
    at = end;
    // The first decoding call has no output buffer and only reports the size for the second.
    DWORD size = 0;
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    ::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                           &size, nullptr, nullptr);
    any |= ::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_ALWAYS, nullptr) != FALSE;
  }
  if (!any) return fail(fmt::format("error setting certificate file: {}", path_text(ca_file)));
  return store;
}

// With a CA of the tests' own, WinHTTP is told to accept an unknown root, and the server's
// certificate must then chain, signatures checked by the system, to exactly that CA. The
// host name, the dates and the usage are still checked by WinHTTP itself.
Status check_chain_to(HINTERNET request, HCERTSTORE ca_store) {
  // Needs a request that has been sent, because the server's certificate is known only after the
  // TLS handshake. WinHTTP hands out a context the caller must free, which CertHandle takes over.
  const CERT_CONTEXT* raw = nullptr;
  DWORD size = sizeof raw;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || raw == nullptr) {
    return fail(std::string("SSL certificate problem: no server certificate"));
  }
  CertHandle server(raw);
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  const CERT_CHAIN_CONTEXT* chain_raw = nullptr;
  // The CA store is passed as an additional store: it supplies certificates for building the chain
  // but gives them no trust. An untrusted root is therefore the expected outcome here.
  if (!::CertGetCertificateChain(nullptr, server.get(), nullptr, ca_store, &para, 0, nullptr, &chain_raw)) {
    return fail(std::string("SSL certificate problem: unable to get local issuer certificate"));
  }
  ChainHandle chain(chain_raw);
  // These bits are tolerated: a root the system does not know, and a revocation state that could
  // not be learned. Any other error bit, such as a bad signature or an incomplete chain, refuses
  // the server.
  constexpr DWORD kAccepted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                              CERT_TRUST_IS_OFFLINE_REVOCATION;
  if (chain->cChain == 0 || (chain->TrustStatus.dwErrorStatus & ~kAccepted) != 0) {
    return fail(std::string("SSL certificate problem: unable to get local issuer certificate"));
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // The chain runs from the server's certificate to its root, so the last element is the root. It
  // must equal a certificate in the store exactly; a root that merely carries the same name is not
  // found.
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  const CERT_CONTEXT* found = ::CertFindCertificateInStore(ca_store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                           root, nullptr);
  if (found == nullptr) return fail(std::string("SSL certificate problem: unable to get local issuer certificate"));
  ::CertFreeCertificateContext(found);
  return {};
}

// One object serves one run(), since the head, the byte count and the transient mark are not
// reset. run() repeats send() for each redirect, then receive_body() reads from the request the
// last send() left open. Errors pass through last_error(), which uses the current target and
// deadline for its text.
class Call {
 public:
  Call(const Options& options, const winhttp::ExchangeControl& control, Receiver& receiver)
      : options_(options), control_(control), receiver_(receiver) {
    // WinHTTP takes additional headers as one block with the lines separated by CRLF.
    for (const auto& line : control.headers) extra_headers_ += win::to_wide(line) + L"\r\n";
  }

  // Meaningful once run() has failed: true for failures another try may get past, such as a
  // time-out or a broken connection.
  bool transient() const { return transient_; }

  Result<ResponseHead> run(const std::string& first_url) {
    // Flags of 0 make the session synchronous: the calls below block, so the caller's stop is
    // asked only between them, and the time limits are what ends a call that hangs.
    session_.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) return fail(last_error());
    if (!options_.ca_file.empty()) {
      auto store = load_ca_store(options_.ca_file);
      if (!store) return fail(store.error());
      ca_store_ = std::move(*store);
    }
    phase_start_ = Clock::now();
    // This limit covers the whole redirect chain up to the final head; a further hop does not
    // renew it.
    deadline_ = phase_start_ + options_.response_time_limit;

    std::string url = first_url;
    bool was_secure = false;
    for (int redirects = 0;; ++redirects) {
      if (stopped()) return fail(std::string(kAbortedText));
      auto target = parse_target(url);
      if (!target) return fail(target.error());
      // Once a hop was https, the next may not fall back to http; going from http to https is
      // allowed.
      if (was_secure && !target->secure()) {
        return fail(std::string(kInsecureRedirect));
      }
      was_secure = target->secure();
      target_ = *target;
      if (auto sent = send(); !sent) return fail(sent.error());
      const long status = query_status();
      const auto location = query_header(request_.get(), WINHTTP_QUERY_LOCATION);
      // 304 answers a conditional request and leads nowhere. A redirect status without a usable
      // Location is treated as the final answer, and its body is delivered.
      const bool followed = status >= 300 && status < 400 && status != 304 && location && !location->empty();
      if (!followed) break;
      if (redirects == kMaxRedirects) return fail(fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
      // The resolved address goes through request_url just as the caller's first address did, so
      // both meet the same checks.
      auto next = request_url(resolve_location(target_, win::to_utf8(*location)));
      if (!next) return fail(next.error());
      url = *next;
    }
    return receive_body();
  }

 private:
  bool stopped() const { return control_.stop && control_.stop(); }

  // Call this directly after the failing call: another system call in between could replace the
  // error code it reads.
  std::string last_error() {
    const DWORD code = ::GetLastError();
    // Certificate failures with codes of their own, such as an expired date or a wrong host name,
    // are left out, since trying again would meet the same certificate.
    transient_ = code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_CONNECTION_ERROR ||
                 code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    // Some WinHTTP versions (Wine's among them) report a read that ran out of time as the
    // socket's time-out, or as a plain failure once the limit has passed.
    constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
    if (code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut || code == ERROR_TIMEOUT ||
        Clock::now() >= deadline_) {
      transient_ = true;
      return timeout_text();
    }
    return winhttp_error_text(code, win::to_utf8(target_.host), target_.port);
  }

  // The libcurl client's wording for a time-out, for the phase that ran out.
  std::string timeout_text() const {
    // Counted from the start of the current phase: the wait for the head, redirects included, or
    // the body alone.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - phase_start_).count();
    if (head_delivered_ && head_.content_length) {
      return fmt::format("Operation timed out after {} milliseconds with {} out of {} bytes received", elapsed,
                         body_bytes_, *head_.content_length);
    }
    return fmt::format("Operation timed out after {} milliseconds with {} bytes received", elapsed, body_bytes_);
  }

  // Every blocking step may take at most what is left of its phase.
  bool limit_next_step(HINTERNET handle) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    // Zero must not reach WinHTTP, which takes a time-out of 0 as no limit. Less than a
    // millisecond left rounds down to 0 and counts as run out; the error set here makes
    // last_error() report a time-out.
    if (left <= 0) {
      ::SetLastError(ERROR_WINHTTP_TIMEOUT);
      return false;
    }
    // WinHTTP takes the limit as an int, so a longer one is cut to the largest int, about 24 days.
    const int ms = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
    // Waiting for the response's head has a limit of its own besides the receive limit.
    DWORD response_ms = static_cast<DWORD>(ms);
    ::WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
    // The four values limit resolving, connecting, sending and receiving. Each gets all the time
    // left, as any one of them may be the step that uses it.
    return ::WinHttpSetTimeouts(handle, ms, ms, ms, ms) != FALSE;
  }

  Status send() {
    // The old request is closed before its connection is replaced. On success the new one stays
    // open with its head received, for the header queries and the body.
    request_.reset();
    connection_.reset(::WinHttpConnect(session_.get(), target_.host.c_str(), target_.port, 0));
    if (!connection_) return fail(last_error());
    const wchar_t* accept[] = {L"*/*", nullptr};
    // The path and query were encoded already; WinHTTP sends them as they are.
    const DWORD flags = (target_.secure() ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                        WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    request_.reset(::WinHttpOpenRequest(connection_.get(), L"GET", target_.path_and_query.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, accept, flags));
    if (!request_) return fail(last_error());
    HINTERNET request = request_.get();
    // With authentication off, a 401 comes back as an ordinary status for the caller to judge.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    // Must be set before the request is sent, because the handshake consults it. Only the unknown
    // root is waived, and only when check_chain_to() will make up for it.
    if (ca_store_ && target_.secure()) {
      DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      ::WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
    }
    if (!limit_next_step(request)) return fail(last_error());
    const wchar_t* headers = extra_headers_.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra_headers_.c_str();
    const auto headers_length = static_cast<DWORD>(extra_headers_.size());
    if (!::WinHttpSendRequest(request, headers, headers_length, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return fail(last_error());
    }
    // Runs before the response is received, so nothing from a server outside the given CA reaches
    // the receiver.
    if (ca_store_ && target_.secure()) {
      if (auto trusted = check_chain_to(request, ca_store_.get()); !trusted) return trusted;
    }
    // Sending has used part of the phase, so the limits are worked out again from what is left.
    if (!limit_next_step(request)) return fail(last_error());
    if (!::WinHttpReceiveResponse(request, nullptr)) return fail(last_error());
    return {};
  }

  // FLAG_NUMBER has WinHTTP convert the status to a DWORD; if the query fails the answer is 0.
  long query_status() {
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return static_cast<long>(status);
  }

  Result<ResponseHead> receive_body() {
    head_.status = query_status();
    const auto encoding = query_header(request_.get(), WINHTTP_QUERY_TRANSFER_ENCODING);
    const bool chunked = encoding && encoding->find(L"chunked") != std::wstring::npos;
    // With chunked transfer the chunks mark the end of the body, so an announced length is
    // ignored.
    if (const auto length = query_header(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH); length && !chunked) {
      try {
        // stoull throws on text that is no number or is too large; the length then stays unknown
        // and the short-body check does not apply.
        head_.content_length = std::stoull(*length);
      } catch (const std::exception&) {
      }
    }
    read_validators();
    head_delivered_ = true;
    phase_start_ = Clock::now();
    // The body gets a time limit of its own, however much of the first one the head used.
    deadline_ = phase_start_ + options_.body_time_limit;
    if (receiver_.on_head) {
      auto action = receiver_.on_head(head_);
      if (!action) return fail(action.error());
      // The body is left unread, and its request is closed when the Call is destroyed.
      if (*action == BodyAction::Skip) return head_;
    }
    // Each read takes what WinHTTP holds already (a read for more would wait until all of it
    // came, unseen by the low-speed rule); the reads are gathered into large pieces, two in
    // turn, so the receiver takes one while the next fills.
    const std::span<char>* pieces = control_.pieces;
    // Index of the piece being filled, 0 or 1. A delivered piece is not written again until the
    // other has been delivered too, which is how long the receiver may go on using its view.
    int current = 0;
    std::size_t filled = 0;
    Clock::time_point held_since;
    Clock::time_point stop_asked = Clock::now();
    // Asks the caller's stop first, even with nothing gathered, so a call with an empty piece
    // still serves as a check for it.
    const auto deliver = [&]() -> Status {
      stop_asked = Clock::now();
      if (stopped()) return fail(std::string(kAbortedText));
      if (filled == 0 || !receiver_.on_body) return {};
      auto taken = receiver_.on_body(std::string_view(pieces[current].data(), filled));
      current ^= 1;
      filled = 0;
      return taken;
    };
    // Set once for the whole body: each setting is a system call or two, too dear per read; the
    // session holds the body to its limits besides.
    if (!limit_next_step(request_.get())) return fail(body_error());
    for (;;) {
      DWORD available = 0;
      // The limits set above bound single calls; this test bounds their sum, so a server that
      // keeps sending slowly cannot outlast the deadline.
      if (Clock::now() >= deadline_) {
        ::SetLastError(ERROR_WINHTTP_TIMEOUT);
        return fail(body_error());
      }
      if (!::WinHttpQueryDataAvailable(request_.get(), &available)) return fail(body_error());
      // Zero bytes available means the body has ended; short_body() decides afterwards whether it
      // ended too early.
      if (available == 0) break;
      while (available > 0) {
        const std::span<char> piece = pieces[current];
        // A read never runs past the piece: with 8192 bytes available and room for 3000, it takes
        // 3000, delivers, and starts the other piece with the rest.
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(available, piece.size() - filled));
        DWORD got = 0;
        if (!::WinHttpReadData(request_.get(), piece.data() + filled, wanted, &got)) return fail(body_error());
        if (got == 0) break;
        // Paces by the bytes actually read; an answer of false ends the transfer like a stop.
        if (control_.pace && !control_.pace(got)) return fail(std::string(kAbortedText));
        if (filled == 0) held_since = Clock::now();
        filled += got;
        // The min keeps the unsigned count from wrapping below zero.
        available -= std::min(available, got);
        body_bytes_ += got;
        if (control_.received) control_.received(got);
        if (filled == piece.size()) {
          if (auto taken = deliver(); !taken) return fail(taken.error());
        }
      }
      const auto now = Clock::now();
      // A partly filled piece goes out once its first bytes have waited long enough, so a slow
      // transfer still shows progress. The second condition keeps the stop asked at intervals and
      // sends along whatever has gathered by then.
      if ((filled > 0 && now - held_since >= winhttp::kPieceHoldTime) || now - stop_asked >= kStopInterval) {
        if (auto taken = deliver(); !taken) return fail(taken.error());
      }
    }
    // Hands over the last, partly filled piece, and asks the stop one final time.
    if (auto taken = deliver(); !taken) return fail(taken.error());
    if (short_body()) {
      transient_ = true;
      return fail(short_body_text());
    }
    return head_;
  }

  // Fields whose header is missing stay unset, as does the range start when its text does not
  // parse.
  void read_validators() {
    HINTERNET request = request_.get();
    if (auto etag = query_header(request, WINHTTP_QUERY_ETAG)) head_.etag = win::to_utf8(*etag);
    if (auto modified = query_header(request, WINHTTP_QUERY_LAST_MODIFIED)) head_.last_modified = win::to_utf8(*modified);
    if (auto retry = query_header(request, WINHTTP_QUERY_RETRY_AFTER)) head_.retry_after = parse_retry_after(*retry);
    if (auto range = query_header(request, WINHTTP_QUERY_CONTENT_RANGE)) head_.range_start = parse_range_start(*range);
  }

  // These answers have no body, whatever length their head announces.
  bool bodiless() const { return head_.status == 204 || head_.status == 304 || head_.status < 200; }
  // Can be true only when a length was announced. More bytes than announced are not treated as an
  // error.
  bool short_body() const { return !bodiless() && head_.content_length && body_bytes_ < *head_.content_length; }
  // Call only after short_body() has said yes, as it reads the length unchecked: 600 of 1000 bytes
  // received gives "400 bytes remaining".
  std::string short_body_text() const {
    return fmt::format("transfer closed with {} bytes remaining to read", *head_.content_length - body_bytes_);
  }

  // A connection that ends before the announced length is a short body, however WinHTTP says it.
  std::string body_error() {
    const DWORD code = ::GetLastError();
    if (code == ERROR_WINHTTP_CONNECTION_ERROR && short_body()) {
      transient_ = true;
      return short_body_text();
    }
    ::SetLastError(code);
    return last_error();
  }

  // These three are references, so the caller's objects must outlive the Call.
  const Options& options_;
  const winhttp::ExchangeControl& control_;
  Receiver& receiver_;
  std::wstring extra_headers_;
  bool transient_ = false;
  // Declared parent first: members are destroyed in reverse, so the request closes before its
  // connection and the connection before the session.
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle request_;
  StoreHandle ca_store_;
  // The hop in progress: the base for resolving its Location, and the host and port named in error
  // texts.
  Target target_;
  Clock::time_point phase_start_;
  Clock::time_point deadline_;
  bool head_delivered_ = false;
  ResponseHead head_;
  // Counts bytes as they are read, including those still waiting in a piece.
  std::uint64_t body_bytes_ = 0;
};

}  // namespace

namespace winhttp {

ExchangeOutcome exchange(std::string_view url_text, const Options& options, const winhttp::ExchangeControl& control,
                         Receiver& receiver) {
  auto url = request_url(url_text);
  // An address that request_url refuses is never transient, since trying it again cannot help.
  if (!url) return {fail(url.error()), false};
  Call call(options, control, receiver);
  auto result = call.run(*url);
  // Worked out before the result is moved away below; a successful call always reports false.
  const bool transient = !result && call.transient();
  return {std::move(result), transient};
}

}  // namespace winhttp

}  // namespace nk::platform::http
