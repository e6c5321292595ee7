#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace nk::platform {

namespace {

// OpenSSL's EVP picks the CPU's SHA extensions where present. Fetched once: OpenSSL 3 looks the
// implementation up again at every start of a digest named by EVP_sha256(), which costs more
// than hashing a small file. Kept for the whole process, since OpenSSL's own clean-up at exit
// may come before that of a static owner.
const EVP_MD* sha256_method() {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

void Sha256::StateDeleter::operator()(State* state) const { delete state; }

Sha256::Sha256() : state_(new State) {
  const EVP_MD* method = sha256_method();
  if (state_->ctx == nullptr || method == nullptr || EVP_DigestInit_ex(state_->ctx, method, nullptr) != 1) {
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
  EVP_DigestInit_ex(state_->ctx, sha256_method(), nullptr);
  return digest;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

}  // namespace nk::platform
