/*
 * Decides whether a fetched manifest may be used. When keys are pinned, the signature file is
 * fetched from an address derived from the manifest's, parsed, matched to a pinned key by its id
 * and verified over the exact body bytes. Only after that are the expiry and version read from the
 * body. The version is recorded last, so a manifest refused for its signature or expiry cannot
 * raise the kept number. Without keys the check succeeds with no request made.
 */
#include "client/manifest/manifest_signature.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_versions.hpp"
#include "core/base64.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/utc_time.hpp"
#include "core/text.hpp"

namespace nk {
namespace {

constexpr std::string_view kSignatureHeader = "nk-manifest-signature 1";
// A signature file is about 150 bytes; anything far larger is not one.
constexpr std::size_t kSignatureFileLimit = 4096;

bool is_key_id(std::string_view text) {
  return text.size() == 16 && is_lower_hex(text);
}

std::string refusal(std::string_view text, const std::string& detail) { return fmt::format("{} {}", text, detail); }

// The version and expiry a signed manifest carries, read from its top-level object.
struct Stamp {
  std::uint64_t version = 0;
  std::chrono::sys_seconds expires{};
  // Kept as written in the manifest, for the message that refuses an expired one.
  std::string expires_text;
};

// Only the stamp is kept of the document: the file list is read once, later, by the manifest reader.
const JsonShape kStampShape{{{kManifestVersionKey, nullptr}, {kManifestExpiresKey, nullptr}}, nullptr};

Result<Stamp> read_stamp(std::string_view body) {
  auto document = parse_json_strict(body, kStampShape);
  if (!document || !document->is_object()) return fail(std::string(kManifestUnstamped));
  const auto version = document->find(kManifestVersionKey);
  const auto expires = document->find(kManifestExpiresKey);
  // A missing, negative, fractional or quoted version is refused here, so the later comparison
  // works on plain unsigned numbers.
  if (version == document->end() || !version->is_number_unsigned() || expires == document->end() ||
      !expires->is_string()) {
    return fail(std::string(kManifestUnstamped));
  }
  Stamp stamp;
  stamp.version = version->get<std::uint64_t>();
  stamp.expires_text = expires->get<std::string>();
  auto when = parse_utc_timestamp(stamp.expires_text);
  if (!when) return fail(std::string(kManifestUnstamped));
  stamp.expires = *when;
  return stamp;
}

// The signature file's text; nullopt when the server answers that there is none.
Result<std::optional<std::string>> fetch_signature_file(const std::string& manifest_url,
                                                        const platform::http::Options& options) {
  auto document = platform::http::get_small_document(manifest_signature_url(manifest_url), options, kSignatureFileLimit);
  if (!document) return fail(fmt::format("{}: {}", kSignatureUnreachable, document.error()));
  // Tested before the status, so an answer flagged as too large counts as damaged whatever its
  // status.
  if (document->too_large) return fail(std::string(kSignatureDamaged));
  // These two statuses are a successful "no file" answer, which check_manifest_signature turns
  // into kSignatureMissing. Other statuses outside 2xx, such as 503, are reported as unreachable,
  // so a server failure is not mistaken for an unsigned manifest.
  if (document->status == 404 || document->status == 410) return std::optional<std::string>{};
  if (document->status < 200 || document->status > 299) {
    return fail(fmt::format("{}: {}", kSignatureUnreachable, status_text(document->status)));
  }
  return std::optional<std::string>{std::move(document->body)};
}

}  // namespace

std::string manifest_signature_text(const ManifestSignature& signature) {
  const std::string_view bytes(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  // parse_manifest_signature expects these same three lines and prefixes, so the two must change
  // together.
  return fmt::format("{}\nkey {}\ned25519 {}\n", kSignatureHeader, signature.key_id, base64_encode(bytes));
}

Result<ManifestSignature> parse_manifest_signature(std::string_view text) {
  auto lines = text_lines(text);
  const auto damaged = [] { return fail(std::string(kSignatureDamaged)); };
  if (lines.size() != 3 || lines[0] != kSignatureHeader || !lines[1].starts_with("key ") ||
      !lines[2].starts_with("ed25519 ")) {
    return damaged();
  }
  ManifestSignature signature;
  // The offset 4 is the length of "key ", and the 8 used below is the length of "ed25519 "; both
  // prefixes were checked above.
  signature.key_id = std::string(lines[1].substr(4));
  if (!is_key_id(signature.key_id)) return damaged();
  auto bytes = base64_decode(lines[2].substr(8));
  // The size test guards the copy below, which reads a full signature's length from the decoded
  // bytes.
  if (!bytes || bytes->size() != signature.signature.size()) return damaged();
  std::memcpy(signature.signature.data(), bytes->data(), signature.signature.size());
  return signature;
}

std::string manifest_signature_url(std::string_view manifest_url) {
  // The suffix goes before a query or fragment: "m.json?v=2" becomes "m.json.sig?v=2". With
  // neither present, npos makes the first substr take the whole address.
  const auto query = manifest_url.find_first_of("?#");
  std::string url(manifest_url.substr(0, query));
  url += ".sig";
  if (query != std::string_view::npos) url += manifest_url.substr(query);
  return url;
}

ManifestTrust launcher_manifest_trust() {
  ManifestTrust trust;
  trust.keys = pinned_manifest_keys();
  trust.versions_file = manifest_versions_file();
  // Cut to whole seconds, the unit in which the manifest's expiry is held.
  trust.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return trust;
}

Status check_manifest_signature(const std::string& manifest_url, std::string_view body,
                                const std::optional<std::string>& signature_file, const ManifestTrust& trust) {
  if (!signature_file) return fail(std::string(kSignatureMissing));
  NK_TRY_VALUE(signature, parse_manifest_signature(*signature_file));
  // The id only selects which pinned key to try; it proves nothing until the verification below
  // succeeds.
  const auto key = std::find_if(trust.keys.begin(), trust.keys.end(), [&](const platform::Ed25519PublicKey& k) {
    return manifest_key_id(k) == signature.key_id;
  });
  if (key == trust.keys.end()) return fail(refusal(kKeyNotPinned, fmt::format("Ключ: {}.", signature.key_id)));
  // Runs on the raw bytes before any JSON is parsed, so the stamp is read only from a body that a
  // pinned key signed.
  if (!platform::ed25519_verify(*key, body, signature.signature)) return fail(std::string(kSignatureInvalid));

  NK_TRY_VALUE(stamp, read_stamp(body));
  // The expiry second itself is already too late: a manifest expiring at 18:55:52 passes at
  // 18:55:51 and is refused at 18:55:52.
  if (stamp.expires <= trust.now) {
    return fail(refusal(kManifestExpired, fmt::format("Срок истёк {}.", stamp.expires_text)));
  }
  // Stops after signature and expiry, with no version file read or written.
  if (!trust.keep_versions) return {};
  // Having nowhere to keep versions is an error, since skipping the comparison would let an older
  // signed manifest through.
  if (trust.versions_file.empty()) {
    return fail(fmt::format("{}: не задана папка состояния (XDG_STATE_HOME или HOME).", kVersionNotKept));
  }
  // The answer is the highest version known before this call. With 7 kept, version 8 is recorded
  // and passes, 7 passes again, and 6 gets 7 back and is refused below.
  auto highest = raise_manifest_version(trust.versions_file, manifest_url, stamp.version);
  if (!highest) return fail(fmt::format("{}: {}", kVersionNotKept, highest.error()));
  if (stamp.version < *highest) {
    return fail(refusal(kManifestRolledBack,
                        fmt::format("Версия {}, принятая ранее {}.", stamp.version, *highest)));
  }
  return {};
}

Status authenticate_manifest(const std::string& manifest_url, std::string_view body, const platform::http::Options& options,
                             const ManifestTrust& trust) {
  if (trust.keys.empty()) return {};
  NK_TRY_VALUE(signature_file, fetch_signature_file(manifest_url, options));
  return check_manifest_signature(manifest_url, body, signature_file, trust);
}

}  // namespace nk
