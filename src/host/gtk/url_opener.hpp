#pragma once
// Hands web, mail and phone addresses to the system's default handler: the page's links that
// leave the launcher, and the page's own calls (password recovery).
#include <string_view>

namespace nk::gtk {

// Opens an openable address (page::is_openable_address) with the default handler, without
// waiting for it; anything else is ignored. Returns whether the address was handed on.
bool open_address(std::string_view url);

}  // namespace nk::gtk
