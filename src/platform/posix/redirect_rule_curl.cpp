#include "platform/redirect_rule.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace nk::platform::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

bool is_https(std::string_view scheme) {
  if (scheme.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = scheme[i] >= 'A' && scheme[i] <= 'Z' ? static_cast<char>(scheme[i] - 'A' + 'a') : scheme[i];
    if (c != "https"[i]) return false;
  }
  return true;
}

std::optional<std::string> scheme_of(CURLU* url) {
  char* scheme = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) return std::nullopt;
  const std::unique_ptr<char, TextDeleter> owner(scheme);
  return std::string(scheme);
}

}  // namespace

Status check_redirect(std::string_view from_url, std::string_view location) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(from_url).c_str(), flags) != CURLUE_OK) return {};
  const std::optional<std::string> from_scheme = scheme_of(url.get());
  if (!from_scheme || !is_https(*from_scheme)) return {};

  while (!location.empty() && (location.front() == ' ' || location.front() == '\t')) location.remove_prefix(1);
  while (!location.empty() && (location.back() == ' ' || location.back() == '\t' || location.back() == '\r' ||
                               location.back() == '\n')) {
    location.remove_suffix(1);
  }
  // Setting a second address on the same handle resolves it against the first, as a redirect is.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), flags) != CURLUE_OK) {
    return fail(std::string(kInsecureRedirect));
  }
  const std::optional<std::string> to_scheme = scheme_of(url.get());
  if (!to_scheme || !is_https(*to_scheme)) return fail(std::string(kInsecureRedirect));
  return {};
}

}  // namespace nk::platform::http
