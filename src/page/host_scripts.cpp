#include "page/host_scripts.hpp"

namespace nk::page {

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
    window.__nkHost.openUrl(url.href);
  });
})();
)js";


const char* const kPushHookScript = R"js(
Object.defineProperty(window, "__nkPush", {
  value: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
  writable: false, configurable: false,
});
)js";


}  // namespace nk::page
