// The page files as nk-embed packs them by default: Brotli streams.
#include <brotli/decode.h>
#include <cstdint>
#include <fmt/format.h>

#include "page/page_table.hpp"

namespace nk::page {

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t written = out.size();
  const auto status = BrotliDecoderDecompress(
      file.compressed_size, file.compressed, &written, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || written != file.size) {
    return fail(fmt::format("embedded file {} is damaged", file.path));
  }
  return out;
}

}  // namespace nk::page
