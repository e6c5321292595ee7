#pragma once
// The launcher's own scheme: the page is served from the files embedded in the executable at
// nk://app/..., so its origin is neither a file path nor a network address.
#include <string_view>
#include <webkit2/webkit2.h>

#include "page/page_table.hpp"

namespace nk::gtk {

inline constexpr std::string_view kPageScheme = "nk";
inline constexpr std::string_view kPageOrigin = "nk://app";
inline constexpr const char* kPageUrl = "nk://app/index.html";

// Whether `uri` is on the launcher's page origin (nk://app/...).
bool is_page_uri(std::string_view uri);

// Registers the scheme on `context` (secure, CORS-enabled), answering from `files`, which
// must outlive the context.
void register_page_scheme(WebKitWebContext* context, page::FileTable files);

}  // namespace nk::gtk
