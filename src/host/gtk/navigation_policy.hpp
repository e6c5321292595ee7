#pragma once
// Keeps the window on the launcher's page: no frame of it loads another origin, outside web
// addresses followed by the user go to the system browser, and no new window is ever opened.
#include <webkit2/webkit2.h>

namespace nk::gtk {

void keep_on_own_page(WebKitWebView* view);

}  // namespace nk::gtk
