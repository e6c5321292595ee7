#pragma once
// Signed manifests: the detached signature file beside the manifest, and the launcher's check of
// a fetched manifest against the keys it pins, the manifest's expiry and the highest version this
// player accepted before.
//
// The signature file (`<manifest address>.sig`) is three lines of text:
//   nk-manifest-signature 1
//   key <key id, 16 hexadecimal digits>
//   ed25519 <base64 of the 64-byte Ed25519 signature of the manifest's exact bytes>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ed25519.hpp"
#include "platform/http_client.hpp"
#include "core/result.hpp"

namespace nk {

// Top-level keys of a signed manifest; readers that do not know them ignore them.
inline constexpr std::string_view kManifestVersionKey = "version";  // unsigned integer, only grows
inline constexpr std::string_view kManifestExpiresKey = "expires";  // "2027-01-15T18:55:52Z"

inline constexpr std::string_view kSignatureMissing =
    "Манифест обновлений не подписан: на сервере нет файла подписи. Обновление отменено.";
inline constexpr std::string_view kSignatureInvalid =
    "Подпись манифеста обновлений неверна: манифест изменён или повреждён. Обновление отменено.";
inline constexpr std::string_view kSignatureDamaged =
    "Файл подписи манифеста обновлений повреждён. Обновление отменено.";
inline constexpr std::string_view kKeyNotPinned =
    "Манифест обновлений подписан ключом, которому лаунчер не доверяет. Обновление отменено.";
inline constexpr std::string_view kManifestExpired =
    "Срок действия манифеста обновлений истёк: сервер отдаёт устаревший манифест. Обновление отменено.";
inline constexpr std::string_view kManifestRolledBack =
    "Сервер отдал более старый манифест обновлений, чем уже принятый ранее. Обновление отменено.";
inline constexpr std::string_view kManifestUnstamped =
    "В подписанном манифесте обновлений нет версии или срока действия. Обновление отменено.";
inline constexpr std::string_view kSignatureUnreachable = "Не удалось получить подпись манифеста обновлений";
inline constexpr std::string_view kVersionNotKept = "Не удалось сохранить версию манифеста обновлений";

struct ManifestSignature {
  std::string key_id;
  platform::Ed25519Signature signature{};
};

std::string manifest_signature_text(const ManifestSignature& signature);
Result<ManifestSignature> parse_manifest_signature(std::string_view text);

// The address of the signature beside a manifest: ".sig" after the path, before any query.
std::string manifest_signature_url(std::string_view manifest_url);

struct ManifestTrust {
  // Empty: no signature is asked for and manifests are read as they always were.
  std::vector<platform::Ed25519PublicKey> keys;
  // Whether versions are compared with (and recorded in) `versions_file`; the operator's tool
  // checks a signature without keeping any state.
  bool keep_versions = true;
  std::filesystem::path versions_file;
  std::chrono::sys_seconds now{};
};

// The pinned keys, the state folder's version file and the clock.
ManifestTrust launcher_manifest_trust();

// Checks the exact bytes of a manifest against the text of its signature file (nullopt: the
// server has none) and, once the signature holds, its expiry and version. Records the version.
Status check_manifest_signature(const std::string& manifest_url, std::string_view body,
                                const std::optional<std::string>& signature_file, const ManifestTrust& trust);

// With keys: fetches the signature file beside the manifest and checks the body with it.
// Without keys: nothing is fetched or checked.
Status authenticate_manifest(const std::string& manifest_url, std::string_view body, const platform::http::Options& options,
                             const ManifestTrust& trust);

}  // namespace nk
