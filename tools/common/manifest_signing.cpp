/*
 * Handles key files and the text that gets signed. A secret key is written or read as PEM through
 * a buffer that is wiped afterwards. For a manifest, the version found in the earlier text feeds
 * the choice of the next one, that version and an expiry are stamped into the new text, and the
 * result is signed. Stamping has to come before signing, because the signature covers the exact
 * bytes, the version, expiry and final newline included.
 */
#include "manifest_signing.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <openssl/crypto.h>
#endif

#include <fmt/format.h>

#include "client/manifest/manifest.hpp"
#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "platform/files.hpp"
#include "core/json.hpp"
#include "core/utc_time.hpp"
#include "platform/file.hpp"

namespace nk::tools {
namespace fs = std::filesystem;

namespace {

// Wipes the key's text when it goes out of scope, so the secret is not left in freed memory.
struct SecretText {
  std::string text;
#ifdef _WIN32
  // A plain memset just before the memory is freed may be optimised away; this call is not.
  ~SecretText() { ::SecureZeroMemory(text.data(), text.size()); }
#else
  ~SecretText() { OPENSSL_cleanse(text.data(), text.size()); }
#endif
};

}  // namespace

Status write_new_secret_key(const fs::path& file, const platform::Ed25519SecretKey& key) {
  auto pem = key.to_pem();
  if (!pem) return fail(pem.error());
  // Owned by the wiping type from here on, so the early returns below clear the text too.
  SecretText secret{std::move(*pem)};
  auto out = platform::File::create_new(file, platform::File::Readers::OwnerOnly);
  if (!out) return fail(fmt::format("{}: {}", platform::path_text(file), out.error()));
  // The umask can only narrow an owner-only file further, never open it to others.
  if (auto written = out->write_all(secret.text); !written) {
    return fail(fmt::format("{}: {}", platform::path_text(file), written.error()));
  }
  // Write errors may surface as late as the flush or the close, so both are checked before success
  // is reported.
  if (auto synced = out->sync(); !synced) return fail(fmt::format("{}: {}", platform::path_text(file), synced.error()));
  if (auto closed = out->close(); !closed) return fail(fmt::format("{}: {}", platform::path_text(file), closed.error()));
  return {};
}

Result<platform::Ed25519SecretKey> read_secret_key(const fs::path& file) {
  auto text = platform::read_whole_file(file);
  if (!text) return fail(fmt::format("{}: {}", platform::path_text(file), text.error()));
  SecretText secret{std::move(*text)};
  auto key = platform::Ed25519SecretKey::from_pem(secret.text);
  if (!key) return fail(fmt::format("{}: {}", platform::path_text(file), key.error()));
  return key;
}

std::optional<std::uint64_t> manifest_version(std::string_view manifest_text) {
  auto document = parse_json_strict(manifest_text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto version = document->find(kManifestVersionKey);
  if (version == document->end() || !version->is_number_unsigned()) return std::nullopt;
  return version->get<std::uint64_t>();
}

std::uint64_t next_manifest_version(std::optional<std::uint64_t> previous, std::chrono::sys_seconds now) {
  const auto seconds = now.time_since_epoch().count();
  const std::uint64_t clock = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  // With 1000 as the previous version, a clock at 900 or 1000 gives 1001 and a clock at 2000 gives
  // 2000, so a clock set back does not lower the version.
  if (previous && *previous >= clock) return *previous + 1;
  return clock;
}

Result<std::string> stamp_manifest_text(std::string_view manifest_text, std::uint64_t version,
                                        std::chrono::sys_seconds expires) {
  auto document = parse_json_strict(manifest_text);
  if (!document) return fail(fmt::format("not a manifest: {}", document.error()));
  if (!document->is_object()) return fail("not a manifest: a signed manifest must be a JSON object");
  // Parsed just as a check; the output is built from the raw JSON, so keys that ManifestDoc does
  // not hold survive.
  if (auto doc = manifest_from_json(*document); !doc) return fail(fmt::format("not a manifest: {}", doc.error()));
  Json stamped = Json::object();
  stamped[kManifestVersionKey] = version;
  stamped[kManifestExpiresKey] = utc_timestamp_text(expires);
  for (auto it = document->begin(); it != document->end(); ++it) {
    // Old stamps are skipped, since copying them would overwrite the new values set above.
    if (it.key() != kManifestVersionKey && it.key() != kManifestExpiresKey) stamped[it.key()] = it.value();
  }
  return dump_compact(stamped) + "\n";
}

Result<std::string> signature_file_text(std::string_view manifest_text, const platform::Ed25519SecretKey& key) {
  auto signature = key.sign(manifest_text);
  if (!signature) return fail(signature.error());
  return manifest_signature_text(ManifestSignature{manifest_key_id(key.public_key()), *signature});
}

}  // namespace nk::tools
