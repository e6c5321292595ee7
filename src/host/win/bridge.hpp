#pragma once
// The page's command channel on WebView2. The page's `window.__nkHost` (kHostScript) posts
// `{id, cmd, args}` with `chrome.webview.postMessage`; the host answers each call, in the order
// its commands end, with `{id, ok}` or `{id, err}` through PostWebMessageAsJson, always on the
// UI thread. `{open: url}` hands an address to the system, `{push, detail}` goes the other way
// for the run's progress. Only messages whose source is the page's origin are heard.
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command_worker.hpp"
#include "host/win/com_ptr.hpp"
#include "host/win/webview2.hpp"

namespace nk::win {

// Added before the page loads: window.__nkHost over chrome.webview.
extern const char* const kHostScript;

class Bridge {
 public:
  // Listens on `view`; `open` hands an address to the system. The worker answers on the UI
  // thread, where the bridge lives.
  Bridge(ICoreWebView2* view, CommandWorker& worker, std::function<void(std::string_view)> open);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  HRESULT registration() const { return registration_; }

  // UI thread. Dispatches the event `name` with `detail` on the page's window.
  void push(std::string_view name, const Json& detail);

 private:
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void reply(const Json& id, const Result<Json>& result);

  ComPtr<ICoreWebView2> view_;
  CommandWorker& worker_;
  std::function<void(std::string_view)> open_;
  HRESULT registration_ = S_OK;
};

}  // namespace nk::win
