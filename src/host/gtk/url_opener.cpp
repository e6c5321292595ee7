#include "host/gtk/url_opener.hpp"

#include <algorithm>
#include <gio/gio.h>
#include <string>

#include "core/text.hpp"

namespace nk::gtk {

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

bool open_address(std::string_view url) {
  if (!is_openable_address(url)) return false;
  const std::string address(url);

  // A failure to start the handler has nobody to be told to: the call is one-way.
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
  return true;
}

const char* const kClickInterceptionScript = R"js(
(function () {
  var openable = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { link = path[i]; break; }
    }
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var url;
    try { url = new URL(link.href); } catch (e) { return; }
    if (openable.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    window.webkit.messageHandlers.opener.postMessage(url.href);
  });
})();
)js";

}  // namespace nk::gtk
