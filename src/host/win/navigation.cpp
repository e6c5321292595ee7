#include "host/win/navigation.hpp"

#include <memory>
#include <string>
#include <utility>

#include "host/win/com_handler.hpp"
#include "host/win/com_text.hpp"
#include "host/win/page_origin.hpp"
#include "page/navigation.hpp"

namespace nk::win {
namespace {

using Open = std::function<void(std::string_view)>;

HRESULT decide(ICoreWebView2NavigationStartingEventArgs* args, const Open& open) {
  const std::string target = take_text([&](LPWSTR* uri) { return args->get_Uri(uri); });
  BOOL user_initiated = FALSE;
  args->get_IsUserInitiated(&user_initiated);
  const page::Navigation verdict = page::decide_navigation(target, kPageOrigin, user_initiated != FALSE);
  if (verdict == page::Navigation::kAllow) return S_OK;
  args->put_Cancel(TRUE);
  if (verdict == page::Navigation::kRefuseAndOpen) open(target);
  return S_OK;
}

}  // namespace

HRESULT keep_on_own_page(ICoreWebView2* view, std::function<void(std::string_view)> open) {
  auto shared_open = std::make_shared<Open>(std::move(open));
  auto on_navigation = handler<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
      [shared_open](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return decide(args, *shared_open); });
  EventRegistrationToken token{};
  if (HRESULT hr = view->add_NavigationStarting(on_navigation.get(), &token); FAILED(hr)) return hr;
  // Frames follow the same rule: another origin in a frame would get the bridge as well.
  if (HRESULT hr = view->add_FrameNavigationStarting(on_navigation.get(), &token); FAILED(hr)) return hr;

  // The launcher has one window. Links meant for the browser were already handed over by the
  // click interception script; whatever else asks for a window gets none.
  auto on_new_window = handler<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); });
  return view->add_NewWindowRequested(on_new_window.get(), &token);
}

}  // namespace nk::win
