#pragma once
// Serves the page through WebResourceRequested: every request on the page's origin is answered
// from the embedded table (page::answer_page_request: the types, headers and single-page
// fallback of every host), nothing else is asked for.
#include "host/win/webview2.hpp"
#include "page/page_table.hpp"

namespace nk::win {

// `files` must outlive the web view. Answers the failure of registering.
HRESULT serve_page(ICoreWebView2* view, ICoreWebView2Environment* environment, page::FileTable files);

}  // namespace nk::win
