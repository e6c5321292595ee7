#pragma once
// The page's command channel: `window.webkit.messageHandlers.bridge.postMessage({cmd, args})`
// answers through the message's reply; `...opener.postMessage(url)` hands an address to the
// system. Only the launcher's own page is listened to.
#include <webkit2/webkit2.h>

#include "host/gtk/command_worker.hpp"

namespace nk::gtk {

class Bridge {
 public:
  // `view` and `worker` must outlive the bridge's registration on `manager`.
  Bridge(WebKitUserContentManager* manager, WebKitWebView* view, CommandWorker& worker);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

 private:
  static gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer self);
  static void on_open(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  bool from_own_page() const;

  WebKitWebView* view_;
  CommandWorker& worker_;
};

}  // namespace nk::gtk
