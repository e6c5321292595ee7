// A chunk index (fetched from a server or kept in the state folder), on any bytes: an index or
// a failure text, never a crash; an index it accepts covers its file exactly and encodes back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/chunks/chunk_index.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto index = nk::decode_chunk_index(bytes);
  if (!index) {
    NK_FUZZ_CHECK(!index.error().empty());
    return 0;
  }
  std::uint64_t covered = 0;
  for (const auto& chunk : index->chunks) {
    NK_FUZZ_CHECK(chunk.offset == covered);
    covered += chunk.length;
  }
  NK_FUZZ_CHECK(covered == index->file_size);
  NK_FUZZ_CHECK(nk::encode_chunk_index(*index) == bytes);
  return 0;
}
