#pragma once
// Hands web, mail and phone addresses to the system's default handler (ShellExecuteExW with
// the "open" verb): the page's links that leave the launcher and its own calls.
#include <string_view>

namespace nk::win {

// UI thread (COM is initialised there). Opens an openable address (page::is_openable_address)
// without waiting for the handler; anything else is ignored. Returns whether it was handed on.
bool open_address(std::string_view url);

}  // namespace nk::win
