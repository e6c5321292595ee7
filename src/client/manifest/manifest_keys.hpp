#pragma once
// The public keys that may sign the patch manifest, in their one-line text form
// "ed25519:<base64 of the 32 key bytes>", and the list the launcher pins at start.
#include <string>
#include <string_view>
#include <vector>

#include "platform/ed25519.hpp"
#include "core/result.hpp"

namespace nk {

inline constexpr std::string_view kManifestKeyPrefix = "ed25519:";

std::string manifest_key_text(const platform::Ed25519PublicKey& key);
Result<platform::Ed25519PublicKey> parse_manifest_key(std::string_view text);
// Keys separated by commas and/or white space; an empty text is an empty list.
Result<std::vector<platform::Ed25519PublicKey>> parse_manifest_key_list(std::string_view text);

// The name a signature file gives its key: the first 16 hexadecimal digits of the SHA-256 of
// the key bytes.
std::string manifest_key_id(const platform::Ed25519PublicKey& key);

// The launcher's own keys, fixed from its build setting before any command runs and read-only
// afterwards. Empty (the default): manifests are read without a signature.
Status pin_manifest_keys(std::string_view list);
const std::vector<platform::Ed25519PublicKey>& pinned_manifest_keys();

}  // namespace nk
