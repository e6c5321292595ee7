/*
 * Answers the web view's requests for the launcher's own scheme out of a file table held in
 * memory. Registration gives WebKit a heap copy of the table, which comes back as the callback's
 * data with each request. The callback lets the page code choose status, type and body, then
 * either fails the request or wraps the body in a stream with its headers.
 */
#include "host/gtk/page_scheme.hpp"

#include <libsoup/soup.h>
#include <memory>
#include <string>

#include "host/gtk/gobject_ptr.hpp"
#include "page/navigation.hpp"
#include "page/page_request.hpp"

namespace nk::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* files = static_cast<const page::FileTable*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  page::PageAnswer answer = page::answer_page_request(*files, kPageOrigin, uri_text != nullptr ? uri_text : "");
  // Any other status turns into a load error with the answer's body as its message, so the page
  // sees a failed load and no HTTP status.
  if (answer.status != 200) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.body.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  // Measured before the move below, after which the body's length can't be relied on.
  const auto size = static_cast<gint64>(answer.body.size());
  // WebKit may read the stream after this function has returned, so the bytes move to a heap
  // string that the GBytes deletes with its last reference.
  auto* owned = new std::string(std::move(answer.body));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
  // The stream keeps its own reference, so the string outlives this one.
  g_bytes_unref(body);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's own fetch() sees the type as from any server.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  for (const auto& [name, value] : page::kPageResponseHeaders) {
    // A string view need not end in a null, hence the temporary copies; a repeated name overwrites
    // the earlier value.
    soup_message_headers_replace(headers, std::string(name).c_str(), std::string(value).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_page_uri(std::string_view uri) { return page::is_on_origin(uri, kPageOrigin); }

void register_page_scheme(WebKitWebContext* context, page::FileTable files) {
  // The table lives as long as the process; the copy of its span lives as long as the context.
  auto* table = new page::FileTable(files);
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, table,
                                         [](gpointer t) { delete static_cast<page::FileTable*>(t); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace nk::gtk
