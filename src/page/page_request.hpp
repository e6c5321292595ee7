#pragma once
// How a window host answers its web view's request for a page file, whatever the engine:
// the URL is checked against the page's own origin, the path looked up in the embedded table
// (with the single-page fallback of resolve_request), and the file answered decompressed with
// its content type and the page's fixed response headers.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "page/page_table.hpp"

namespace nk::page {

// Sent with every answer besides Content-Type. No content-security policy: the page's scripts
// reach the account service wherever it is configured.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPageResponseHeaders{{
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    // The page is inside the executable: a new launcher's index.html must never be shadowed
    // by the web view's cache of the old one.
    {"Cache-Control", "no-cache"},
}};

struct PageAnswer {
  int status = 200;                // 200, 404 (not the page's origin), 500 (a damaged file)
  std::string_view reason = "OK";  // "OK", "Not Found", "Internal Server Error"
  std::string_view content_type;   // the file's type; "text/plain; charset=utf-8" for failures
  std::string body;                // the file's bytes, or the failure's text
};

// Answers `url` (absolute, as the web view asked for it) for a page on `origin`
// ("nk://app", "https://launcher.example"). The path's percent escapes are decoded; query and
// fragment are ignored.
PageAnswer answer_page_request(FileTable files, std::string_view origin, std::string_view url);

}  // namespace nk::page
