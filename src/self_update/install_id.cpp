/*
 * Keeps a random id in a file and derives a rollout group from it. Loading returns the stored id
 * if it has the right form, and otherwise writes a new one, so the group stays the same for as
 * long as the file does.
 */
#include "self_update/install_id.hpp"

#include <random>
#include <system_error>

#include <fmt/format.h>

#include "config/config_store.hpp"
#include "config/state_files.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"

namespace nk {
namespace {

bool is_install_id(std::string_view text) { return text.size() == kInstallIdDigits && is_lower_hex(text); }

}  // namespace

std::filesystem::path install_id_file() {
  const auto state = launcher_state_dir();
  if (!state) return {};
  return *state / "install-id";
}

Result<std::string> load_or_make_install_id(const std::filesystem::path& file) {
  // The size limit is 4 * 32 = 128 bytes, enough for the id and its line end.
  if (auto kept = read_state_file_or_set_aside(file, 4 * kInstallIdDigits)) {
    std::string_view text = *kept;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (is_install_id(text)) return std::string(text);
  }
  std::random_device random;
  std::string id;
  // Each pass adds eight zero-padded digits, so 32 / 8 = 4 passes give a full id.
  for (std::size_t part = 0; part < kInstallIdDigits / 8; ++part) id += fmt::format("{:08x}", random());
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("{}: {}", platform::path_text(file.parent_path()), platform::os_error_text(ec)));
  NK_TRY(platform::write_file_atomically(file, id + "\n"));
  return id;
}

unsigned rollout_group(const std::string& install_id, unsigned groups) {
  // Also keeps zero groups away from the modulo below.
  if (groups <= 1) return 0;
  // Hashed, so that ids of any shape (an old or hand-edited one) spread evenly too.
  const platform::Sha256Digest digest = platform::sha256_digest(install_id);
  std::uint64_t value = 0;
  // The first eight digest bytes are read with the highest first: 0x01, 0x02 begin as 0x0102.
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return static_cast<unsigned>(value % groups);
}

}  // namespace nk
