#pragma once
// The operator's side of signed manifests, for nk-manifest and nk-devserver: the secret key file,
// the version and expiry stamped into a manifest, and the detached signature file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ed25519.hpp"
#include "core/result.hpp"

namespace nk::tools {

// A new secret key file (PKCS#8 PEM) readable and writable by its owner only; an existing file
// is never overwritten.
Status write_new_secret_key(const std::filesystem::path& file, const platform::Ed25519SecretKey& key);
Result<platform::Ed25519SecretKey> read_secret_key(const std::filesystem::path& file);

// The `version` a manifest's text carries, or nullopt when it has none.
std::optional<std::uint64_t> manifest_version(std::string_view manifest_text);

// The version of a new signature: the current UTC time in seconds, but always above `previous`.
std::uint64_t next_manifest_version(std::optional<std::uint64_t> previous, std::chrono::sys_seconds now);

// The manifest's text with `version` and `expires` first in its top-level object and every other
// key kept as it was, compact, with a final newline. Fails for anything but a manifest object.
Result<std::string> stamp_manifest_text(std::string_view manifest_text, std::uint64_t version,
                                        std::chrono::sys_seconds expires);

// The signature file's text for exactly these manifest bytes.
Result<std::string> signature_file_text(std::string_view manifest_text, const platform::Ed25519SecretKey& key);

}  // namespace nk::tools
