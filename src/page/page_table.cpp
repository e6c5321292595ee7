#include "page/page_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text.hpp"

namespace nk::page {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = ascii_lower(name.substr(dot));
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

const EmbeddedFile* find_file(FileTable table, std::string_view path) {
  const auto found = std::ranges::lower_bound(table, path, {}, &EmbeddedFile::path);
  if (found == table.end() || found->path != path) return nullptr;
  return &*found;
}

const EmbeddedFile* resolve_request(FileTable table, std::string_view path) {
  std::string wanted(path);
  if (wanted.empty() || wanted.front() != '/') wanted.insert(wanted.begin(), '/');
  if (const auto* file = find_file(table, wanted)) return file;
  if (const auto* file = find_file(table, wanted + ".html")) return file;
  const std::string folder_index =
      wanted.back() == '/' ? wanted + "index.html" : wanted + "/index.html";
  if (const auto* file = find_file(table, folder_index)) return file;
  return find_file(table, "/index.html");
}

}  // namespace nk::page
