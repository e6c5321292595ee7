/*
 * Turns script messages from the page into command calls and carries the answers back. A call is
 * checked for its sender, then for its shape, and is then dispatched on the spot or queued on the
 * worker; both ways end in PendingReply::answer. Events travel the other way, as script evaluated
 * in the view. Calls, pushes and address openings each begin with from_own_page, so they depend on
 * what the view shows at that moment.
 */
#include "host/gtk/bridge.hpp"

#include <memory>
#include <string>

#include "host/gtk/gobject_ptr.hpp"
#include "host/gtk/page_scheme.hpp"
#include "host/gtk/url_opener.hpp"

namespace nk::gtk {
namespace {

// Owns the page objects an answer needs: the reply and the script context the value is made in.
struct PendingReply {
  GObjectPtr<JSCContext> context;
  WebKitScriptMessageReply* reply;

  // Takes its own references, because a queued command answers after on_call has returned and the
  // signal's arguments may be gone by then.
  PendingReply(JSCContext* ctx, WebKitScriptMessageReply* r)
      : context(retain(ctx)), reply(webkit_script_message_reply_ref(r)) {}
  // A copy would release the same reply reference twice.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }

  // A failed result rejects the page's promise with the error text; a good one resolves it with
  // the JSON rebuilt as a script value.
  void answer(const Result<Json>& result) const {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      return;
    }
    const std::string text = dump_compact(*result);
    auto value = adopt(jsc_value_new_from_json(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

}  // namespace

Bridge::Bridge(WebKitUserContentManager* manager, WebKitWebView* view, CommandWorker& worker)
    : view_(view), worker_(worker) {
  // Connected before registering, so no message can arrive unheard.
  g_signal_connect(manager, "script-message-with-reply-received::bridge", G_CALLBACK(on_call), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bridge", nullptr);
  g_signal_connect(manager, "script-message-received::opener", G_CALLBACK(on_open), this);
  webkit_user_content_manager_register_script_message_handler(manager, "opener");
}

bool Bridge::from_own_page() const {
  // Frames from other origins can never load (see the navigation policy), so the view's
  // address tells whose script is talking.
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_page_uri(uri);
}

gboolean Bridge::on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer self_data) {
  auto* self = static_cast<Bridge*>(self_data);
  if (!self->from_own_page()) {
    webkit_script_message_reply_return_error_message(reply, "the command bridge serves only the launcher's page");
    return TRUE;
  }

  GCharPtr json(jsc_value_is_object(message) ? jsc_value_to_json(message, 0) : nullptr);
  // Parsing without exceptions: bad text gives a discarded value and a message that is no object
  // gives null, so both fail the is_object test below.
  Json call = json ? Json::parse(json.get(), nullptr, false) : Json();
  if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "a command call is an object {cmd, args}");
    return TRUE;
  }
  std::string name = call["cmd"].get<std::string>();
  // A call without args, such as {cmd: "run_state"}, is dispatched with an empty object.
  Json args = call.contains("args") ? std::move(call["args"]) : Json::object();

  // Shared because the worker's answer is a std::function, which needs a copyable callable, and
  // PendingReply cannot be copied.
  auto pending = std::make_shared<PendingReply>(jsc_value_get_context(message), reply);
  if (self->worker_.table().immediate(name)) {
    pending->answer(self->worker_.table().dispatch(name, args));
    return TRUE;
  }
  self->worker_.submit(std::move(name), std::move(args),
                       [pending](Result<Json> result) { pending->answer(result); });
  return TRUE;
}

void Bridge::push(std::string_view name, const std::string& detail_json) {
  // An event that arrives while another address is shown is dropped, not kept for later.
  if (!from_own_page()) return;
  // The detail is JSON made by the host, and JSON is a script expression; the name is ours too.
  const std::string script = "window.__nkPush && window.__nkPush(" + dump_compact(Json(name)) + ", " +
                             detail_json + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Bridge::on_open(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self_data) {
  auto* self = static_cast<Bridge*>(self_data);
  if (!self->from_own_page()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  GCharPtr url(jsc_value_to_string(value));
  open_address(url.get());
}

}  // namespace nk::gtk
