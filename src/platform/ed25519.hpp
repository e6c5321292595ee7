#pragma once
// Ed25519 key pairs, signatures and their check (pure Ed25519 over the whole message, as RFC
// 8032 defines it), on the system's crypto library (one implementation per OS).
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nk::platform {

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

class Ed25519SecretKey {
 public:
  static Result<Ed25519SecretKey> generate();
  // PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----"), the form `openssl genpkey -algorithm ed25519`
  // writes. A passphrase-protected or non-Ed25519 key is refused, never prompted for.
  static Result<Ed25519SecretKey> from_pem(std::string_view pem);
  Result<std::string> to_pem() const;

  Ed25519PublicKey public_key() const;
  Result<Ed25519Signature> sign(std::string_view message) const;

 private:
  // The crypto library's key, defined by each implementation.
  struct Key;
  struct KeyDeleter {
    void operator()(Key* key) const;
  };
  explicit Ed25519SecretKey(Key* key) : key_(key) {}
  std::unique_ptr<Key, KeyDeleter> key_;
};

// True only when `signature` is `key`'s signature of exactly these bytes.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

}  // namespace nk::platform
