#include "host/gtk/page_scheme.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <memory>
#include <string>

#include "host/gtk/gobject_ptr.hpp"

namespace nk::gtk {
namespace {

struct GUriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* files = static_cast<const page::FileTable*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  std::unique_ptr<GUri, GUriUnref> uri(g_uri_parse(uri_text, G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_strcmp0(g_uri_get_host(uri.get()), "app") != 0) {
    return refuse(request, fmt::format("{} is not the launcher's page", uri_text));
  }
  const page::EmbeddedFile* file = page::resolve_request(*files, g_uri_get_path(uri.get()));
  if (file == nullptr) return refuse(request, "the launcher carries no page");
  auto bytes = page::decompress(*file);
  if (!bytes) return refuse(request, bytes.error());

  const auto size = static_cast<gint64>(bytes->size());
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type(file->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Also as a header, so the page's own fetch() sees the type as from any server.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_page_uri(std::string_view uri) {
  return uri.starts_with(kPageOrigin) &&
         (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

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
