#include "host/gtk/url_opener.hpp"

#include <gio/gio.h>
#include <string>

#include "page/navigation.hpp"

namespace nk::gtk {

bool open_address(std::string_view url) {
  if (!page::is_openable_address(url)) return false;
  const std::string address(url);

  // A failure to start the handler has nobody to be told to: the call is one-way.
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr);
  return true;
}

}  // namespace nk::gtk
