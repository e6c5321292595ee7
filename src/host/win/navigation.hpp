#pragma once
// Keeps the web view on the launcher's page (page::decide_navigation, as on GTK): no frame
// loads another origin, a web address the user followed goes to the system browser, and no
// new window is ever opened.
#include <functional>
#include <string_view>

#include "host/win/webview2.hpp"

namespace nk::win {

// `open` hands an address to the system. Answers the failure of registering.
HRESULT keep_on_own_page(ICoreWebView2* view, std::function<void(std::string_view)> open);

}  // namespace nk::win
