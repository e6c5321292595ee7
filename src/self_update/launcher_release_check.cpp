/*
 * Decides whether a fetched launcher manifest may be acted on, stopping at the first refusal. The
 * signature is verified over the raw bytes before any of them are parsed; expiry and version are
 * then judged from the parsed release. Recording the version comes last, so a manifest refused
 * earlier cannot raise the stored highest version. Keys, running version, clock and record path
 * all arrive in LauncherTrust, which launcher_trust fills for the running launcher.
 */
#include "self_update/launcher_release_check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "client/manifest/manifest_versions.hpp"
#include "config/config_store.hpp"
#include "core/utc_time.hpp"
#include "self_update/launcher_keys.hpp"

namespace nk {
namespace {

bool has_key_id(const std::vector<platform::Ed25519PublicKey>& keys, std::string_view id) {
  return std::any_of(keys.begin(), keys.end(), [&](const platform::Ed25519PublicKey& key) { return manifest_key_id(key) == id; });
}

}  // namespace

std::filesystem::path launcher_versions_file() {
  const auto state = launcher_state_dir();
  if (!state) return {};
  return *state / "launcher-versions.json";
}

LauncherTrust launcher_trust() {
  LauncherTrust trust;
  trust.keys = pinned_launcher_keys();
  trust.game_keys = pinned_manifest_keys();
  trust.running = running_launcher_version();
  trust.versions_file = launcher_versions_file();
  trust.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return trust;
}

Result<LauncherRelease> check_launcher_release(const std::string& manifest_url, std::string_view body,
                                               const std::optional<std::string>& signature_file,
                                               const LauncherTrust& trust) {
  if (!signature_file) return fail(std::string(kLauncherSignatureMissing));
  auto signature = parse_manifest_signature(*signature_file);
  if (!signature) return fail(std::string(kLauncherSignatureDamaged));
  // The key id in the signature file merely selects which pinned key to verify with; it proves
  // nothing until ed25519_verify succeeds. With no pinned keys the search finds nothing and the
  // manifest is refused.
  const auto key = std::find_if(trust.keys.begin(), trust.keys.end(), [&](const platform::Ed25519PublicKey& k) {
    return manifest_key_id(k) == signature->key_id;
  });
  if (key == trust.keys.end()) {
    const bool game_key = has_key_id(trust.game_keys, signature->key_id);
    return fail(fmt::format("{} Ключ: {}.", game_key ? kLauncherSignedWithGameKey : kLauncherKeyNotPinned,
                            signature->key_id));
  }
  if (!platform::ed25519_verify(*key, body, signature->signature)) return fail(std::string(kLauncherSignatureInvalid));

  auto release = parse_launcher_release(body);
  if (!release) return fail(release.error());
  // The expiry second itself already counts as expired.
  if (release->expires <= trust.now) {
    return fail(fmt::format("{} Срок истёк {}.", kLauncherManifestExpired, utc_timestamp_text(release->expires)));
  }
  const auto older = [&](const LauncherVersion& than) {
    return fail(fmt::format("{} Предложена {}, установлена или принята ранее {}.", kLauncherVersionOlder,
                            release->version.text(), than.text()));
  };
  // An equal version passes, so a server that still offers the running release is no error;
  // decide_launcher_offer later reports it as up to date.
  if (release->version < trust.running) return older(trust.running);
  if (!trust.keep_versions) return release;
  if (trust.versions_file.empty()) {
    return fail(fmt::format("{}: не задана папка состояния (XDG_STATE_HOME или HOME).", kLauncherVersionNotKept));
  }
  // The returned highest version may be above the one offered. With 1.3.0 accepted earlier, 1.1.0
  // running and 1.2.0 offered, the comparison with the running version passes and the one below
  // refuses.
  auto highest = raise_manifest_version(trust.versions_file, manifest_url, release->version.ordinal());
  if (!highest) return fail(fmt::format("{}: {}", kLauncherVersionNotKept, highest.error()));
  if (release->version.ordinal() < *highest) {
    return older(LauncherVersion::from_ordinal(*highest));
  }
  return release;
}

}  // namespace nk
