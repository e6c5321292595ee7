/*
 * Answers the web view's requests for the launcher's origin from memory. Registration leaves a
 * callback that holds the environment and the file table; for each request it reads the address,
 * lets page::answer_page_request choose status, type and body, and wraps these in a WebView2
 * response. If the request cannot be had or the response cannot be built, the error is returned
 * and no response is set.
 */
#include "host/win/page_server.hpp"

#include <shlwapi.h>
#include <string>

#include "host/win/com_handler.hpp"
#include "host/win/com_ptr.hpp"
#include "host/win/com_text.hpp"
#include "host/win/page_origin.hpp"
#include "page/page_request.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::win {
namespace {

// Separates the lines with CRLF and puts none after the last, the form CreateWebResourceResponse
// takes.
std::wstring header_lines(const page::PageAnswer& answer) {
  std::string lines = "Content-Type: " + std::string(answer.content_type);
  for (const auto& [name, value] : page::kPageResponseHeaders) {
    lines += "\r\n" + std::string(name) + ": " + std::string(value);
  }
  return platform::win::to_wide(lines);
}

HRESULT answer(ICoreWebView2Environment* environment, page::FileTable files,
               ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (HRESULT hr = args->get_Request(request.put()); FAILED(hr)) return hr;
  const std::string url = take_text([&](LPWSTR* text) { return request->get_Uri(text); });
  const page::PageAnswer page_answer = page::answer_page_request(files, kPageOrigin, url);

  // SHCreateMemStream copies the bytes, so the stream may outlive page_answer. Its one reference
  // is adopted, not added to, and a null result is its only sign of failure.
  auto body = ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(page_answer.body.data()),
                                                       static_cast<UINT>(page_answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const std::wstring reason = platform::win::to_wide(page_answer.reason);
  if (HRESULT hr = environment->CreateWebResourceResponse(body.get(), page_answer.status, reason.c_str(),
                                                          header_lines(page_answer).c_str(), response.put());
      FAILED(hr)) {
    return hr;
  }
  return args->put_Response(response.get());
}

}  // namespace

HRESULT serve_page(ICoreWebView2* view, ICoreWebView2Environment* environment, page::FileTable files) {
  // The callback runs long after this function has returned, so it keeps a reference of its own on
  // the environment.
  auto on_request = handler<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
      [env = ComPtr<ICoreWebView2Environment>::retain(environment), files](
          ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return answer(env.get(), files, args); });
  EventRegistrationToken token{};
  if (HRESULT hr = view->add_WebResourceRequested(on_request.get(), &token); FAILED(hr)) return hr;
  // WebView2 raises the event only for addresses that match a filter; without this line the
  // handler would not run.
  return view->AddWebResourceRequestedFilter(kPageFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

}  // namespace nk::win
