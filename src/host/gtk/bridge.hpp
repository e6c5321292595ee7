#pragma once
// The page's command channel: `window.webkit.messageHandlers.bridge.postMessage({cmd, args})`
// answers through the message's reply; `...opener.postMessage(url)` hands an address to the
// system. Only the launcher's own page is listened to. Commands that only read or signal the
// run registry (cancel_run, pause_run, run_state) are answered at once on the UI thread, beside the queue.
//
// The other way, the host pushes events to the page through one function the page's script
// gets at its start, `window.__nkPush(name, detail)`, which dispatches a CustomEvent `name`
// on `window`; a host on another web view needs only that same hook.
#include <string_view>
#include <webkit2/webkit2.h>

#include "host/command_worker.hpp"

namespace nk::gtk {

class Bridge {
 public:
  // `view` and `worker` must outlive the bridge's registration on `manager`.
  Bridge(WebKitUserContentManager* manager, WebKitWebView* view, CommandWorker& worker);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // UI thread. Dispatches the event `name` with `detail_json` (a JSON text) on the page's window;
  // returns at once, whatever the page is doing.
  void push(std::string_view name, const std::string& detail_json);

 private:
  static gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer self);
  static void on_open(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  bool from_own_page() const;

  WebKitWebView* view_;
  CommandWorker& worker_;
};

}  // namespace nk::gtk
