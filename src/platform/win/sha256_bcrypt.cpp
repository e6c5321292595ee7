#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "platform/sha256.hpp"

namespace nk {
namespace {

// The algorithm provider is opened once per process and never closed: the system shares it
// between threads, and opening it costs far more than a hash of a small file.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    }
    return handle;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  // The system allocates the hash object itself (no buffer of ours).
  if (provider == nullptr || !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available");
  }
  return hash;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash;
};

void Sha256::StateDeleter::operator()(State* ctx) const {
  ::BCryptDestroyHash(ctx->hash);
  delete ctx;
}

Sha256::Sha256() : state_(new State{new_hash()}) {}

void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));  // BCrypt does not write input
  while (size > 0) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1U << 30));
    ::BCryptHashData(state_->hash, bytes, chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // A finished hash cannot take more data; start a fresh one, as the digest calls elsewhere do.
  ::BCryptDestroyHash(state_->hash);
  state_->hash = new_hash();
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

}  // namespace nk
