// The manifest reader on any text: a manifest or a failure text, never a crash, and what it
// reads writes back (the command's reply form) to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/manifest/manifest.hpp"
#include "client/folder/manifest_paths.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = nk::manifest_from_text(text);
  if (!manifest) {
    NK_FUZZ_CHECK(!manifest.error().empty());
    return 0;
  }
  const std::string reply = nk::dump_compact(nk::to_json(*manifest));
  const auto again = nk::manifest_from_text(reply);
  NK_FUZZ_CHECK(again.has_value());
  NK_FUZZ_CHECK(again->files.size() == manifest->files.size());
  for (std::size_t i = 0; i < manifest->files.size(); ++i) {
    const auto& entry = manifest->files[i];
    NK_FUZZ_CHECK(again->files[i].size == entry.size);
    // Every consumer's first step: a path that passes never names a place outside.
    auto joined = nk::join_client_path("/client", nk::normalize_manifest_path(entry.path));
    if (joined) NK_FUZZ_CHECK(joined->starts_with("/client"));
  }
  return 0;
}
