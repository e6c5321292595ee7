#pragma once
// The page files carried inside the executable: a table generated at build time by nk-embed
// (path -> packed bytes and content type), and how the window serves from it. Files are packed
// with Brotli (unpack_brotli.cpp), or stored as they are in builds without a Brotli decoder
// (unpack_stored.cpp, `nk-embed --stored`); a build links the one that fits its table.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk::page {

struct EmbeddedFile {
  std::string_view path;  // absolute, "/index.html"
  std::string_view content_type;
  const unsigned char* compressed;  // packed as the build packs its table
  std::size_t compressed_size;
  std::size_t size;  // before compression
};

// Sorted by path (nk-embed writes it so), so lookups can bisect.
using FileTable = std::span<const EmbeddedFile>;

// The content type that suits a file name's extension ("application/octet-stream" when
// nothing does). Text types carry "; charset=utf-8": every text file of the page is UTF-8.
std::string_view content_type_for(std::string_view path);

const EmbeddedFile* find_file(FileTable table, std::string_view path);

// The file a request for `path` is answered with. The page is a single-page application, so
// a path that is not embedded is tried with ".html", then "/index.html", and otherwise gets
// "/index.html" itself; null only when the table has no index page at all.
const EmbeddedFile* resolve_request(FileTable table, std::string_view path);

Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace nk::page

namespace nk::page {

// The table of the launcher's own page; defined in the source nk-embed generates, which only
// the launcher executable links.
FileTable embedded_page_files();

}  // namespace nk::page
