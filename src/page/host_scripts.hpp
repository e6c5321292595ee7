#pragma once
// Scripts every window host adds to its web view at the start of each page load, after its own
// definition of `window.__nkHost` (`invoke(cmd, args)` and `openUrl(url)` over the engine's
// message channel), which is the one thing that differs between engines.
namespace nk::page {

// Sends clicks on links that would open a new window (target "_blank", or Ctrl/Shift held)
// with an http, https, mailto or tel address to `window.__nkHost.openUrl`.
extern const char* const kClickInterceptionScript;

// Defines `window.__nkPush(name, detail)`, which dispatches a CustomEvent `name` on `window`:
// how a host pushes events (run progress) to the page.
extern const char* const kPushHookScript;

}  // namespace nk::page
