#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace nk {

// OpenSSL's EVP picks the CPU's SHA extensions where present.
struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

void Sha256::StateDeleter::operator()(State* state) const { delete state; }

Sha256::Sha256() : state_(new State) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(state_->ctx, data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

}  // namespace nk
