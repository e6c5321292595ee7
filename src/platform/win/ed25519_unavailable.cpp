// The Windows crypto library (CNG) has no Ed25519. Every call fails with a clear text, and no
// signature ever verifies: a launcher built with manifest keys then refuses every manifest
// instead of accepting unchecked ones.
#include <string>

#include "platform/ed25519.hpp"

namespace nk {
namespace {

const std::string kUnavailable = "Ed25519 is not available in this Windows build";

}  // namespace

struct Ed25519SecretKey::Key {};

void Ed25519SecretKey::KeyDeleter::operator()(Key* key) const { delete key; }

Result<Ed25519SecretKey> Ed25519SecretKey::generate() { return fail(kUnavailable); }

Result<Ed25519SecretKey> Ed25519SecretKey::from_pem(std::string_view) { return fail(kUnavailable); }

// No key can exist (both ways of making one fail), so these are never reached on a real key.
Result<std::string> Ed25519SecretKey::to_pem() const { return fail(kUnavailable); }
Ed25519PublicKey Ed25519SecretKey::public_key() const { return {}; }
Result<Ed25519Signature> Ed25519SecretKey::sign(std::string_view) const { return fail(kUnavailable); }

bool ed25519_verify(const Ed25519PublicKey&, std::string_view, const Ed25519Signature&) { return false; }

}  // namespace nk
