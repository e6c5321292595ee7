#include "page/page_request.hpp"

#include <fmt/format.h>
#include <optional>

#include "page/navigation.hpp"
#include "core/text.hpp"

namespace nk::page {
namespace {

constexpr std::string_view kTextType = "text/plain; charset=utf-8";

PageAnswer failure(int status, std::string_view reason, std::string text) {
  return PageAnswer{.status = status, .reason = reason, .content_type = kTextType, .body = std::move(text)};
}

// "%2F" and the like decoded; a broken escape means the request names no file.
std::optional<std::string> decode_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = hex_digit_value(path[i + 1]);
    const int low = hex_digit_value(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

PageAnswer answer_page_request(FileTable files, std::string_view origin, std::string_view url) {
  if (!is_on_origin(url, origin)) {
    return failure(404, "Not Found", fmt::format("{} is not the launcher's page", url));
  }
  std::string_view path = url.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  const auto decoded = decode_path(path);
  if (!decoded) return failure(404, "Not Found", fmt::format("{} names no file", url));

  const EmbeddedFile* file = resolve_request(files, *decoded);
  if (file == nullptr) return failure(404, "Not Found", "the launcher carries no page");
  auto bytes = decompress(*file);
  if (!bytes) return failure(500, "Internal Server Error", bytes.error());
  return PageAnswer{.content_type = file->content_type, .body = std::move(*bytes)};
}

}  // namespace nk::page
