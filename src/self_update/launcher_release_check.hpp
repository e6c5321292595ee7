#pragma once
// The launcher's check of a fetched launcher manifest: its signature by one of the launcher's own
// pinned keys (a game manifest key is refused by name), its expiry, and its version against the
// running launcher and the highest launcher version this player accepted before. Every refusal
// has its own text, and nothing is installed from a refused manifest.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/ed25519.hpp"
#include "self_update/launcher_release.hpp"

namespace nk {

inline constexpr std::string_view kLauncherSignatureMissing =
    "Обновление лаунчера не подписано: на сервере нет файла подписи launcher.json.sig. Обновление лаунчера "
    "отменено.";
inline constexpr std::string_view kLauncherSignatureDamaged =
    "Файл подписи обновления лаунчера повреждён. Обновление лаунчера отменено.";
inline constexpr std::string_view kLauncherSignedWithGameKey =
    "Обновление лаунчера подписано ключом манифеста игры, а не ключом лаунчера. Обновление лаунчера отменено.";
inline constexpr std::string_view kLauncherKeyNotPinned =
    "Обновление лаунчера подписано ключом, которому лаунчер не доверяет. Обновление лаунчера отменено.";
inline constexpr std::string_view kLauncherSignatureInvalid =
    "Подпись обновления лаунчера неверна: описание обновления изменено или повреждено. Обновление лаунчера "
    "отменено.";
inline constexpr std::string_view kLauncherManifestExpired =
    "Срок действия описания обновления лаунчера истёк: сервер отдаёт устаревшее описание. Обновление лаунчера "
    "отменено.";
inline constexpr std::string_view kLauncherVersionOlder =
    "Сервер предлагает более старую версию лаунчера, чем установленная или принятая ранее. Обновление лаунчера "
    "отменено.";
inline constexpr std::string_view kLauncherVersionNotKept = "Не удалось сохранить принятую версию лаунчера";

struct LauncherTrust {
  // The launcher's own keys. Empty: nothing is trusted, and the launcher does not update itself.
  std::vector<platform::Ed25519PublicKey> keys;
  // The game manifest's keys, only to name a signature made with one of them.
  std::vector<platform::Ed25519PublicKey> game_keys;
  LauncherVersion running;
  // Whether the highest launcher version accepted so far is compared with (and recorded in)
  // `versions_file`, per launcher manifest address; the operator's tool keeps no state.
  bool keep_versions = true;
  std::filesystem::path versions_file;
  std::chrono::sys_seconds now{};
};

// The pinned keys of both kinds, the running version, the state folder's record and the clock.
LauncherTrust launcher_trust();

// The state folder's record of accepted launcher versions (empty when the system names none).
std::filesystem::path launcher_versions_file();

// Checks the exact bytes of launcher.json against its signature file's text (nullopt: the server
// has none), then reads it, checks its expiry and its version, and records the version.
Result<LauncherRelease> check_launcher_release(const std::string& manifest_url, std::string_view body,
                                               const std::optional<std::string>& signature_file,
                                               const LauncherTrust& trust);

}  // namespace nk
