/*
 * Makes, reads, writes and uses Ed25519 keys through OpenSSL's EVP interface. A secret key enters
 * by `generate` or `from_pem` and is then owned by the Key object, from which `to_pem`,
 * `public_key` and `sign` work; `ed25519_verify` needs just the raw public bytes. OpenSSL keeps
 * its errors in a queue per thread, so failures are turned to text by `openssl_failure`, which
 * also empties that queue.
 */
#include "platform/ed25519.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace nk::platform {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// OpenSSL's reason for the last failure of this thread, and the queue emptied for the next one.
std::string openssl_failure(std::string_view what) {
  // Code 0 means that OpenSSL queued no reason; the text is then `what` alone.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char reason[256] = {};
  ERR_error_string_n(code, reason, sizeof reason);
  return std::string(what) + ": " + reason;
}

// A passphrase is never asked for: the answer "no passphrase" makes encrypted keys fail.
int no_passphrase(char*, int, int, void*) { return 0; }

}  // namespace

// OpenSSL's key object; EVP_PKEY is a typedef, so it cannot be declared ahead in the header.
struct Ed25519SecretKey::Key {
  // Owned: `KeyDeleter` frees it along with the Key around it.
  EVP_PKEY* pkey;
};

void Ed25519SecretKey::KeyDeleter::operator()(Key* key) const {
  EVP_PKEY_free(key->pkey);
  delete key;
}

Result<Ed25519SecretKey> Ed25519SecretKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return fail(openssl_failure("cannot make an Ed25519 key"));
  return Ed25519SecretKey(new Key{key});
}

Result<Ed25519SecretKey> Ed25519SecretKey::from_pem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(openssl_failure("cannot read the key"));
  // The smart pointer holds the key until its type is known, so the early return below frees it.
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) return fail(openssl_failure("not an unencrypted PEM private key"));
  // The PEM reader accepts other kinds as well; an RSA key, for example, parses well and is turned
  // away here.
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return fail("not an Ed25519 key");
  return Ed25519SecretKey(new Key{key.release()});
}

Result<std::string> Ed25519SecretKey::to_pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(openssl_failure("cannot write the key"));
  }
  char* data = nullptr;
  // `data` points into the buffer of `bio` and is no copy, so the string must be built before the
  // wipe below. The returned string still holds the secret in plain form.
  const long size = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<std::size_t>(size));
  // The memory buffer held the secret; it is wiped before it is given back.
  OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  return pem;
}

Ed25519PublicKey Ed25519SecretKey::public_key() const {
  Ed25519PublicKey key{};
  std::size_t size = key.size();
  EVP_PKEY_get_raw_public_key(key_->pkey, key.data(), &size);
  return key;
}

Result<Ed25519Signature> Ed25519SecretKey::sign(std::string_view message) const {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  std::size_t size = signature.size();
  // No digest is named because Ed25519 does its own hashing; it therefore takes the whole message
  // in one call and cannot be fed in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      size != signature.size()) {
    return fail(openssl_failure("cannot sign"));
  }
  return signature;
}

// Answers false for a wrong signature and equally when OpenSSL cannot load the key or set up the
// check.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
  PkeyPtr public_key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool valid =
      public_key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A failed check can leave errors queued, which a later `openssl_failure` would report as its
  // own.
  ERR_clear_error();
  return valid;
}

}  // namespace nk::platform
