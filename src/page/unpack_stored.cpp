// The page files as `nk-embed --stored` packs them, for builds without a Brotli decoder
// (Windows: mingw-w64 has no Brotli, and WebView2 does not decode a served Content-Encoding).
#include <fmt/format.h>

#include "page/page_table.hpp"

namespace nk::page {

Result<std::string> decompress(const EmbeddedFile& file) {
  if (file.compressed_size != file.size) return fail(fmt::format("embedded file {} is damaged", file.path));
  return std::string(reinterpret_cast<const char*>(file.compressed), file.size);
}

}  // namespace nk::page
