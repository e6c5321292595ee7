/*
 * Keeps one address and its spread in a small JSON file, read before a check and rewritten when
 * either changes. Reading and writing share one lock, and both go through the same strict reader,
 * which sets aside a document it cannot accept and then reports nothing kept. Callers pass the
 * file's path in; an empty path means there is no place to keep it, so reading gives 0 and writing
 * succeeds without doing anything.
 */
#include "client/manifest/check_spread_memory.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include "client/manifest/manifest.hpp"
#include "config/config_store.hpp"
#include "config/state_files.hpp"
#include "core/json.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace nk {
namespace {

// {"manifestUrl": "...", "checkSpreadSeconds": N}: one address, so the file stays small.
constexpr std::string_view kUrlKey = "manifestUrl";
constexpr std::string_view kSecondsKey = "checkSpreadSeconds";

struct Kept {
  std::string manifest_url;
  std::uint32_t seconds = 0;
};

// Empty both when no text could be had and when the text is damaged; only damage found here sets
// the file aside with the reason below.
std::optional<Kept> read_kept(const std::filesystem::path& file) {
  const auto text = read_state_file_or_set_aside(file, kMostCheckSpreadFileBytes);
  if (!text) return std::nullopt;
  auto document = parse_json_strict(*text);
  const auto damaged = [&] {
    set_aside_state_file(file, "not a spread the launcher wrote");
    return std::nullopt;
  };
  if (!document || !document->is_object()) return damaged();
  const auto url = document->find(kUrlKey);
  const auto seconds = document->find(kSecondsKey);
  if (url == document->end() || !url->is_string() || seconds == document->end() || !seconds->is_number_unsigned() ||
      seconds->get<std::uint64_t>() > kMostCheckSpreadSeconds) {
    return damaged();
  }
  // The narrowing is harmless only after the range check above, made on 64 bits: 4294967297 would
  // otherwise turn into 1.
  return Kept{url->get<std::string>(), static_cast<std::uint32_t>(seconds->get<std::uint64_t>())};
}

// Checks run side by side; reading and writing the file is one step for them.
std::mutex& file_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::filesystem::path check_spread_file() {
  const auto state = launcher_state_dir();
  if (!state) return {};
  return *state / "check-spread.json";
}

std::uint32_t remembered_check_spread(const std::filesystem::path& file, const std::string& manifest_url) {
  if (file.empty()) return 0;
  const std::lock_guard lock(file_lock());
  const auto kept = read_kept(file);
  // Seconds kept for another address do not count, so a changed address starts with no wait.
  return kept && kept->manifest_url == manifest_url ? kept->seconds : 0;
}

Status remember_check_spread(const std::filesystem::path& file, const std::string& manifest_url,
                             std::uint32_t seconds) {
  if (file.empty()) return {};
  const std::lock_guard lock(file_lock());
  // Limited before the comparison below: 100000 becomes 86400 and matches a kept 86400, so nothing
  // is rewritten. A larger number in the file would also be refused as damaged at the next read.
  seconds = std::min(seconds, kMostCheckSpreadSeconds);
  if (const auto kept = read_kept(file); kept && kept->manifest_url == manifest_url && kept->seconds == seconds) {
    return {};
  }
  Json document = Json::object();
  document[kUrlKey] = manifest_url;
  document[kSecondsKey] = seconds;
  std::error_code ec;
  // A folder that exists already is no error here, so this serves the first write and later ones
  // alike.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(platform::os_error_text(ec));
  return platform::write_file_atomically(file, dump_compact(document) + "\n");
}

}  // namespace nk
