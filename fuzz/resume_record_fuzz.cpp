// The resume record beside a partial download, on any text: a record or nothing, never a
// crash; a record never carries a validator that would add request headers, and what it reads
// writes back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/transfer/part_file.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = nk::part_record_from_text(text);
  if (!record) return 0;
  for (const char c : record->validator) NK_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  const auto again = nk::part_record_from_text(nk::part_record_text(*record));
  NK_FUZZ_CHECK(again.has_value());
  NK_FUZZ_CHECK(again->url == record->url && again->sha256 == record->sha256 && again->size == record->size &&
                again->validator == record->validator && again->retries == record->retries);
  return 0;
}
