#pragma once
// The one rule on where a redirect may lead, shared by every HTTP transfer of the launcher.
#include <string_view>

#include "core/result.hpp"

namespace nk::platform::http {

inline constexpr std::string_view kInsecureRedirect = "redirect from https to http refused";

// May a response from `from_url` send the client on to `location` (the Location header's value,
// absolute or relative to `from_url`)? Not from https to any other scheme: the manifest read over
// https is the root of trust for every file's digest, and a file fetched over https must not
// arrive unprotected either. A location that cannot be read at all is refused after https too.
Status check_redirect(std::string_view from_url, std::string_view location);

}  // namespace nk::platform::http
