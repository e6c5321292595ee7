/*
 * Carries commands from the page to the host, and answers and events back, as JSON messages. The
 * script gives the page promises keyed by an id; on_message() checks the source and shape of a
 * message, then runs the command at once or queues it on the worker. Both ways end in reply(),
 * which returns the same id so that the script can settle the right promise. push() sends events
 * that belong to no call.
 */
#include "host/win/bridge.hpp"

#include <utility>

#include "host/win/com_handler.hpp"
#include "host/win/com_text.hpp"
#include "host/win/page_origin.hpp"
#include "page/navigation.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::win {

// Ids are strings counted up from "1", and an answer with an unknown id is dropped. The presence
// of "err" decides the outcome, not its value, so a command that answers null still resolves.
const char* const kHostScript = R"js(window.__NK_LAUNCHER__ = true;
(function () {
  var webview = window.chrome.webview;
  var pending = new Map();
  var last = 0;
  webview.addEventListener("message", function (event) {
    var message = event.data;
    if (!message || typeof message !== "object") return;
    if (typeof message.push === "string") {
      if (window.__nkPush) window.__nkPush(message.push, message.detail);
      return;
    }
    var call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if ("err" in message) call.reject(message.err); else call.resolve(message.ok);
  });
  window.__nkHost = Object.freeze({
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = String(++last);
        pending.set(id, { resolve: resolve, reject: reject });
        webview.postMessage({ id: id, cmd: cmd, args: args === undefined ? {} : args });
      });
    },
    openUrl: function (url) { webview.postMessage({ open: String(url) }); },
  });
})();)js";

Bridge::Bridge(ICoreWebView2* view, CommandWorker& worker, std::function<void(std::string_view)> open)
    : view_(ComPtr<ICoreWebView2>::retain(view)), worker_(worker), open_(std::move(open)) {
  // The handler holds a plain pointer to this bridge, which must therefore be alive whenever a
  // message arrives.
  auto on_message = handler<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return this->on_message(args); });
  EventRegistrationToken token{};
  // A constructor can't return the result, so it is kept for registration() to report.
  registration_ = view->add_WebMessageReceived(on_message.get(), &token);
}

HRESULT Bridge::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Frames of other origins never load (the navigation rules), and a message from anywhere
  // else than the page itself is not listened to.
  const std::string source = take_text([&](LPWSTR* text) { return args->get_Source(text); });
  if (!page::is_on_origin(source, kPageOrigin)) return S_OK;

  const std::string text = take_text([&](LPWSTR* json) { return args->get_WebMessageAsJson(json); });
  // With exceptions off, malformed text gives a discarded value, which the object check below
  // turns away as well.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return S_OK;
  if (message.contains("open")) {
    if (message["open"].is_string()) open_(message["open"].get<std::string>());
    return S_OK;
  }
  if (!message.contains("id")) return S_OK;  // nobody to answer
  // Copied as it came, whatever its JSON type: the script's Map would not match the number 7 to
  // the string "7".
  Json id = message["id"];
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    reply(id, fail("a command call is an object {cmd, args}"));
    return S_OK;
  }
  std::string name = message["cmd"].get<std::string>();
  Json call_args = message.contains("args") ? std::move(message["args"]) : Json::object();

  // Immediate commands run here on the UI thread, so their answers can overtake those of commands
  // queued earlier.
  if (worker_.table().immediate(name)) {
    reply(id, worker_.table().dispatch(name, call_args));
    return S_OK;
  }
  // The id travels with the callback, since the message is gone by the time the worker answers.
  worker_.submit(std::move(name), std::move(call_args),
                 [this, id = std::move(id)](Result<Json> result) { reply(id, result); });
  return S_OK;
}

void Bridge::reply(const Json& id, const Result<Json>& result) {
  Json answer = Json::object();
  answer["id"] = id;
  if (result) {
    answer["ok"] = *result;
  } else {
    answer["err"] = result.error();
  }
  view_->PostWebMessageAsJson(platform::win::to_wide(dump_compact(answer)).c_str());
}

void Bridge::push(std::string_view name, const Json& detail) {
  Json event = Json::object();
  // The script tests for a string "push" before it looks at ids, and drops the event if the page
  // has not defined __nkPush.
  event["push"] = std::string(name);
  event["detail"] = detail;
  view_->PostWebMessageAsJson(platform::win::to_wide(dump_compact(event)).c_str());
}

}  // namespace nk::win
