/*
 * Keeps the highest accepted manifest version per address in one JSON file. Raising a version
 * loads the file, compares, and rewrites it only when the new number is greater, all under one
 * lock. The answer is the number kept before the call, so the caller detects a rollback by
 * comparing it with its own version. Failures to read, parse or write come back as errors, with
 * texts built by the two functions at the end.
 */
#include "config/config_store.hpp"
#include "config/state_files.hpp"
#include "client/manifest/manifest_versions.hpp"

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
  // Held until return, so the write below is covered as well as the read.
  const std::lock_guard lock(file_lock);
  // Without it a replayed older manifest would pass: whatever is wrong with it fails closed.
  const auto damaged = [&] { return fail(manifest_versions_damaged_text(file)); };
  Json versions = Json::object();
  auto text = read_state_file(file, kMostVersionsBytes);
  if (!text) return damaged();
  // An empty inner value means there is no file yet: the object stays empty and the highest
  // version stays 0.
  if (*text) {
    auto parsed = parse_json_strict(**text);
    if (!parsed || !parsed->is_object()) return damaged();
    versions = std::move(*parsed);
  }

  std::uint64_t highest = 0;
  if (const auto known = versions.find(manifest_url); known != versions.end()) {
    // Treating a malformed entry as 0 would let any version pass, so it fails instead.
    if (!known->is_number_unsigned()) return damaged();
    highest = known->get<std::uint64_t>();
  }
  // An equal or lower version leaves the disk untouched.
  if (version <= highest) return highest;

  // The whole object is written back, so entries of other addresses survive.
  versions[manifest_url] = version;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(state_folder_unwritable_text(file.parent_path(), platform::os_error_text(ec)));
  if (auto written = platform::write_file_atomically(file, dump_compact(versions) + "\n"); !written) {
    return fail(state_folder_unwritable_text(file.parent_path(), written.error()));
  }
  return highest;
}

std::string manifest_versions_damaged_text(const std::filesystem::path& file) {
  return fmt::format(
      "Файл {} повреждён. В нём лаунчер хранит версии обновлений, которые уже принял, чтобы сервер не мог "
      "вернуть клиент к старой версии. Удалите этот файл, только если доверяете серверу игры: после удаления "
      "лаунчер примет любую подписанную версию.",
      platform::path_text(file));
}

std::string state_folder_unwritable_text(const std::filesystem::path& folder, std::string_view cause) {
  return fmt::format(
      "Нет записи в папку данных лаунчера {}: {}. Без неё лаунчер не может запомнить принятую версию обновлений. "
      "Проверьте права на эту папку и свободное место на диске.",
      platform::path_text(folder), cause);
}

}  // namespace nk
