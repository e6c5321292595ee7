#pragma once
// Hands web, mail and phone addresses to the system's default handler: the page's links that
// leave the launcher, and the page's own calls (password recovery).
#include <string_view>

namespace nk::gtk {

// True for the schemes the launcher hands out: "http:", "https:", "mailto:", "tel:".
bool is_openable_address(std::string_view url);

// Opens an openable address with the default handler, without waiting for it; anything else
// is ignored. Returns whether the address was handed on.
bool open_address(std::string_view url);

// The page-side script, run at the start of every page load, that sends clicks on links that
// would open a new window (target "_blank", or Ctrl/Shift held) to the opener.
extern const char* const kClickInterceptionScript;

}  // namespace nk::gtk
