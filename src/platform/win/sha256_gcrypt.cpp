// SHA-256 on Windows through libgcrypt, already linked for Ed25519: its SHA-NI and AVX2 code
// hashes several times faster than BCrypt does under Wine (1.5 GB/s against 240 MB/s here), and
// every downloaded byte is hashed.
#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/sha256.hpp"
#include "platform/win/gcrypt_library.hpp"

namespace nk::platform {

struct Sha256::State {
  gcry_md_hd_t hash = nullptr;
};

void Sha256::StateDeleter::operator()(State* state) const {
  gcry_md_close(state->hash);
  delete state;
}

Sha256::Sha256() : state_(new State{}) {
  if (!win::gcrypt_ready() || gcry_md_open(&state_->hash, GCRY_MD_SHA256, 0) != 0) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

void Sha256::update(const void* data, std::size_t size) { gcry_md_write(state_->hash, data, size); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  std::memcpy(digest.data(), gcry_md_read(state_->hash, GCRY_MD_SHA256), digest.size());
  // A finished hash takes no more data; start afresh, as the digest calls elsewhere do.
  gcry_md_reset(state_->hash);
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

}  // namespace nk::platform
