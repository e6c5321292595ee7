#include "page/navigation.hpp"

#include <algorithm>
#include <string>

#include "core/text.hpp"

namespace nk::page {

bool is_on_origin(std::string_view uri, std::string_view origin) {
  if (uri.size() < origin.size() || ascii_lower(uri.substr(0, origin.size())) != ascii_lower(origin)) {
    return false;
  }
  if (uri.size() == origin.size()) return true;
  const char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool is_openable_address(std::string_view url) {
  // Control characters never reach a handler: they have no place in an address.
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return false;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Navigation decide_navigation(std::string_view target, std::string_view page_origin, bool user_followed) {
  if (is_on_origin(target, page_origin) || target == "about:blank" || target == "about:srcdoc") {
    return Navigation::kAllow;
  }
  const std::string scheme = ascii_lower(target.substr(0, target.find(':')));
  const bool web_address = target.find(':') != std::string_view::npos && (scheme == "http" || scheme == "https");
  return user_followed && web_address && is_openable_address(target) ? Navigation::kRefuseAndOpen
                                                                      : Navigation::kRefuse;
}

}  // namespace nk::page
