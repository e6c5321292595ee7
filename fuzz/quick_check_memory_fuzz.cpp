// The quick-check memory as any bytes at its place in the state folder: it loads (or is set
// aside) without a crash and in time linear in its size; a memory it took in is never set aside,
// and one it refused is.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/check/quick_check_memory.hpp"
#include "core/log_notes.hpp"
#include "fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;

struct Place {
  fs::path state;
  fs::path client;
  fs::path memory;
  Place() {
    const fs::path root = fs::temp_directory_path() / ("nk-fuzz-quick-check-" + std::to_string(::getpid()));
    state = root / "state";
    client = root / "client";
    fs::create_directories(client);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    memory = *nk::QuickCheckMemory::file_for(client.string());
    fs::create_directories(memory.parent_path());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Place place;
  std::error_code ignored;
  fs::remove(place.memory.string() + ".bad", ignored);
  {
    std::ofstream out(place.memory, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)nk::take_log_notes();
  const nk::QuickCheckMemory memory(place.client.string());
  const bool set_aside = fs::exists(place.memory.string() + ".bad");
  NK_FUZZ_CHECK(set_aside != fs::exists(place.memory));
  if (memory.size() > 0) NK_FUZZ_CHECK(!set_aside);
  if (set_aside) NK_FUZZ_CHECK(!nk::take_log_notes().empty());
  return 0;
}
