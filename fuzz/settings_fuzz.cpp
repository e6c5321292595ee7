// The settings reader on any text: a record or a failure text, never a crash; a record that
// reads writes to a settings file that reads back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/launcher_config.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = nk::launcher_config_from_text(text);
  if (!config) {
    NK_FUZZ_CHECK(!config.error().empty());
    return 0;
  }
  const auto again = nk::launcher_config_from_text(nk::to_settings_file_text(*config));
  NK_FUZZ_CHECK(again.has_value());
  NK_FUZZ_CHECK(*again == *config);
  return 0;
}
