/*
 * Computes SHA-256 through OpenSSL's EVP interface, with one hashing context allocated at
 * construction and reused for each digest.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace nk {

struct Sha256::Context {
  EVP_MD_CTX* md;
};

void Sha256::CtxDeleter::operator()(Context* ctx) const {
  EVP_MD_CTX_free(ctx->md);
  delete ctx;
}

Sha256::Sha256() : ctx_(new Context{EVP_MD_CTX_new()}) {
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(ctx_->md, data, size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest.data(), &length);
  // Starts a new digest in the same context, so data passed to update after finish belongs to a
  // separate hash.
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace nk
