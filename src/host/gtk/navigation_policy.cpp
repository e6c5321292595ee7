#include "host/gtk/navigation_policy.hpp"

#include <string_view>

#include "host/gtk/page_scheme.hpp"
#include "host/gtk/url_opener.hpp"
#include "page/navigation.hpp"

namespace nk::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The launcher has one window. Links meant for the browser were already handed over by
    // the click interception script; whatever else asks for a window gets none.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The policy cannot tell frames apart: the same rule holds for every frame.
  const bool user_followed = webkit_navigation_action_is_user_gesture(action) ||
                             webkit_navigation_action_get_navigation_type(action) ==
                                 WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const page::Navigation verdict = page::decide_navigation(target, kPageOrigin, user_followed);
  if (verdict == page::Navigation::kAllow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (verdict == page::Navigation::kRefuseAndOpen) open_address(target);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void keep_on_own_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace nk::gtk
