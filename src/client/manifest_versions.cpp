/*
 * Remembers, per manifest address, the highest version seen, in a JSON file under the launcher's
 * state folder. One locked call reads the file, compares and, for a greater version, replaces it.
 * It returns the previously kept number, which lets the caller recognise an older manifest.
 */
#include "config/config_store.hpp"
#include "client/manifest_versions.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "core/json.hpp"
#include "platform/os_error.hpp"
#include "platform/user_dirs.hpp"

namespace nk {

std::filesystem::path manifest_versions_file() {
  const auto state = launcher_state_dir();
  if (!state) return {};
  return *state / "manifest-versions.json";
}

Result<std::uint64_t> raise_manifest_version(const std::filesystem::path& file, const std::string& manifest_url,
                                             std::uint64_t version) {
  // Commands may fetch manifests side by side; read, compare and write is one step for them.
  static std::mutex file_lock;
  const std::lock_guard lock(file_lock);
  Json versions = Json::object();
  std::error_code ec;
  // False means either a missing file or a failed query; only the latter sets ec. A missing file
  // starts from an empty object, while a failed query is an error.
  if (std::filesystem::exists(file, ec)) {
    auto text = read_whole_file(file);
    if (!text) return fail(fmt::format("{}: {}", path_text(file), text.error()));
    auto parsed = parse_json_strict(*text);
    if (!parsed || !parsed->is_object()) return fail(fmt::format("{}: the file is damaged", path_text(file)));
    versions = std::move(*parsed);
  } else if (ec) {
    return fail(fmt::format("{}: {}", path_text(file), os_error_text(ec)));
  }

  std::uint64_t highest = 0;
  if (const auto known = versions.find(manifest_url); known != versions.end()) {
    // A malformed entry is an error, because reading it as 0 would forget the accepted version.
    if (!known->is_number_unsigned()) return fail(fmt::format("{}: the file is damaged", path_text(file)));
    highest = known->get<std::uint64_t>();
  }
  if (version <= highest) return highest;

  versions[manifest_url] = version;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(fmt::format("{}: {}", path_text(file.parent_path()), os_error_text(ec)));
  if (auto written = write_file_atomically(file, dump_compact(versions) + "\n"); !written) {
    return fail(fmt::format("{}: {}", path_text(file), written.error()));
  }
  // Still the old number: with 5 kept and 8 given, the file now holds 8 and the answer is 5.
  return highest;
}

}  // namespace nk
