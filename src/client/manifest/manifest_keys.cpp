/*
 * Converts Ed25519 public keys to and from their one-line text and holds the process-wide pinned
 * list. A key list is cut at separators and each piece goes through the single-key parser, so one
 * bad piece fails the whole list. Pinning swaps the list in only after a full parse, which leaves
 * the earlier keys in place on failure. The list has no lock, so it must be pinned before other
 * threads read it.
 */
#include "client/manifest/manifest_keys.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "platform/sha256.hpp"

namespace nk {
namespace {

std::vector<platform::Ed25519PublicKey>& pinned_keys() {
  // Built on first use, so it does not depend on the initialisation order of other files' statics.
  static std::vector<platform::Ed25519PublicKey> keys;
  return keys;
}

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string manifest_key_text(const platform::Ed25519PublicKey& key) {
  return std::string(kManifestKeyPrefix) +
         base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

Result<platform::Ed25519PublicKey> parse_manifest_key(std::string_view text) {
  const auto refuse = [&](std::string_view why) {
    return fail(fmt::format("not a manifest key ({}): {}", why, text));
  };
  if (!text.starts_with(kManifestKeyPrefix)) return refuse("it must start with ed25519:");
  auto bytes = base64_decode(text.substr(kManifestKeyPrefix.size()));
  if (!bytes) return refuse(bytes.error());
  platform::Ed25519PublicKey key{};
  // Must come before the copy, which reads key.size() bytes however many were decoded.
  if (bytes->size() != key.size()) return refuse("an Ed25519 public key has 32 bytes");
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

Result<std::vector<platform::Ed25519PublicKey>> parse_manifest_key_list(std::string_view text) {
  std::vector<platform::Ed25519PublicKey> keys;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_separator(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_separator(text[end])) ++end;
    NK_TRY_VALUE(key, parse_manifest_key(text.substr(at, end - at)));
    // A repeated key is kept once, at its first place: "A, B, A" gives A, B.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    at = end;
  }
  return keys;
}

std::string manifest_key_id(const platform::Ed25519PublicKey& key) {
  platform::Sha256 hash;
  hash.update(key.data(), key.size());
  return hash.finish_hex().substr(0, 16);
}

Status pin_manifest_keys(std::string_view list) {
  NK_TRY_VALUE(keys, parse_manifest_key_list(list));
  pinned_keys() = std::move(keys);
  return {};
}

const std::vector<platform::Ed25519PublicKey>& pinned_manifest_keys() { return pinned_keys(); }

}  // namespace nk
