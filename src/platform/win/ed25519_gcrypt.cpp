// Ed25519 on Windows. CNG has none, so libgcrypt (linked statically) does the curve arithmetic;
// the system's generator (BCrypt) gives the random seed of a new key. The key files are the
// PKCS#8 form OpenSSL writes for Ed25519 (a fixed 16-byte prefix and the 32-byte seed), so a
// key made on Linux signs on Windows and the other way round.
#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/base64.hpp"
#include "platform/ed25519.hpp"
#include "platform/win/gcrypt_library.hpp"

namespace nk::platform {
namespace {

using win::gcrypt_ready;

using Seed = std::array<unsigned char, 32>;

// SEQUENCE { INTEGER 0, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING (32) } }.
constexpr std::array<unsigned char, 16> kPkcs8Prefix = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                        0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::size_t kOidLastByte = 11;  // 0x70 is Ed25519; X25519 and Ed448 differ only here
constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";

struct SexpDeleter {
  void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpDeleter>;
struct CtxDeleter {
  void operator()(gcry_ctx_t ctx) const { gcry_ctx_release(ctx); }
};
using Ctx = std::unique_ptr<gcry_context, CtxDeleter>;
struct MpiDeleter {
  void operator()(gcry_mpi_t mpi) const { gcry_mpi_release(mpi); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiDeleter>;

std::string gcrypt_failure(std::string_view what, gcry_error_t error) {
  return std::string(what) + ": " + gcry_strerror(error);
}

Sexp build(gcry_error_t& error, const char* format, auto... arguments) {
  gcry_sexp_t sexp = nullptr;
  error = gcry_sexp_build(&sexp, nullptr, format, arguments...);
  return Sexp(sexp);
}

// The bytes of the element `name` inside `sexp` (its first value), or none.
std::string sexp_bytes(gcry_sexp_t sexp, const char* name) {
  Sexp token(gcry_sexp_find_token(sexp, name, 0));
  if (!token) return {};
  std::size_t size = 0;
  const char* data = gcry_sexp_nth_data(token.get(), 1, &size);
  return data == nullptr ? std::string() : std::string(data, size);
}

Result<Ed25519PublicKey> public_key_of(const Seed& seed) {
  if (!gcrypt_ready()) return fail("libgcrypt cannot start");
  gcry_error_t error = 0;
  Sexp secret = build(error, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))", static_cast<int>(seed.size()),
                      seed.data());
  if (error != 0) return fail(gcrypt_failure("cannot read the key", error));
  gcry_ctx_t raw_ctx = nullptr;
  error = gcry_mpi_ec_new(&raw_ctx, secret.get(), nullptr);
  Ctx ctx(raw_ctx);
  if (error != 0) return fail(gcrypt_failure("cannot read the key", error));
  // The point encoded as RFC 8032 writes public keys; computed from the seed on request.
  Mpi point(gcry_mpi_ec_get_mpi("q@eddsa", ctx.get(), 1));
  unsigned int bits = 0;
  const void* bytes = point ? gcry_mpi_get_opaque(point.get(), &bits) : nullptr;
  Ed25519PublicKey key{};
  if (bytes == nullptr || bits != key.size() * 8) return fail("cannot derive the Ed25519 public key");
  std::copy_n(static_cast<const unsigned char*>(bytes), key.size(), key.begin());
  return key;
}

}  // namespace

struct Ed25519SecretKey::Key {
  Seed seed;
  Ed25519PublicKey public_key;
};

void Ed25519SecretKey::KeyDeleter::operator()(Key* key) const {
  ::SecureZeroMemory(key->seed.data(), key->seed.size());
  delete key;
}

Result<Ed25519SecretKey> Ed25519SecretKey::generate() {
  std::unique_ptr<Key, KeyDeleter> key(new Key{});
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, key->seed.data(), static_cast<ULONG>(key->seed.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return fail("cannot make an Ed25519 key: the system's random generator failed");
  }
  auto public_key = public_key_of(key->seed);
  if (!public_key) return fail(public_key.error());
  key->public_key = *public_key;
  return Ed25519SecretKey(key.release());
}

Result<Ed25519SecretKey> Ed25519SecretKey::from_pem(std::string_view pem) {
  const std::size_t begin = pem.find(kPemBegin);
  const std::size_t end = pem.find(kPemEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return fail("not an unencrypted PEM private key");
  }
  std::string body;
  for (const char c : pem.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size())) {
    if (c != '\r' && c != '\n') body += c;
  }
  auto der = base64_decode(body);
  ::SecureZeroMemory(body.data(), body.size());
  if (!der || der->size() != kPkcs8Prefix.size() + 32) return fail("not an unencrypted PEM private key");
  auto wipe = [&der] { ::SecureZeroMemory(der->data(), der->size()); };
  for (std::size_t i = 0; i < kPkcs8Prefix.size(); ++i) {
    if (static_cast<unsigned char>((*der)[i]) == kPkcs8Prefix[i]) continue;
    wipe();
    return fail(i == kOidLastByte ? "not an Ed25519 key" : "not an unencrypted PEM private key");
  }
  std::unique_ptr<Key, KeyDeleter> key(new Key{});
  std::copy_n(der->begin() + kPkcs8Prefix.size(), key->seed.size(), key->seed.begin());
  wipe();
  auto public_key = public_key_of(key->seed);
  if (!public_key) return fail(public_key.error());
  key->public_key = *public_key;
  return Ed25519SecretKey(key.release());
}

Result<std::string> Ed25519SecretKey::to_pem() const {
  std::string der(kPkcs8Prefix.begin(), kPkcs8Prefix.end());
  der.append(key_->seed.begin(), key_->seed.end());
  std::string pem = std::string(kPemBegin) + "\n" + base64_encode(der) + "\n" + std::string(kPemEnd) + "\n";
  ::SecureZeroMemory(der.data(), der.size());
  return pem;
}

Ed25519PublicKey Ed25519SecretKey::public_key() const { return key_->public_key; }

Result<Ed25519Signature> Ed25519SecretKey::sign(std::string_view message) const {
  if (!gcrypt_ready()) return fail("libgcrypt cannot start");
  gcry_error_t error = 0;
  Sexp secret = build(error, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                      static_cast<int>(key_->public_key.size()), key_->public_key.data(),
                      static_cast<int>(key_->seed.size()), key_->seed.data());
  if (error != 0) return fail(gcrypt_failure("cannot sign", error));
  Sexp data = build(error, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                    message.data());
  if (error != 0) return fail(gcrypt_failure("cannot sign", error));
  gcry_sexp_t raw_signature = nullptr;
  error = gcry_pk_sign(&raw_signature, data.get(), secret.get());
  Sexp signature_sexp(raw_signature);
  if (error != 0) return fail(gcrypt_failure("cannot sign", error));
  const std::string r = sexp_bytes(signature_sexp.get(), "r");
  const std::string s = sexp_bytes(signature_sexp.get(), "s");
  Ed25519Signature signature{};
  if (r.size() != 32 || s.size() != 32) return fail("cannot sign: the signature has the wrong size");
  std::copy(r.begin(), r.end(), signature.begin());
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  return signature;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
  if (!gcrypt_ready()) return false;
  gcry_error_t error = 0;
  Sexp public_key = build(error, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                          static_cast<int>(key.size()), key.data());
  if (error != 0) return false;
  Sexp data = build(error, "(data (flags eddsa) (hash-algo sha512) (value %b))", static_cast<int>(message.size()),
                    message.data());
  if (error != 0) return false;
  Sexp signature_sexp = build(error, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
  if (error != 0) return false;
  return gcry_pk_verify(signature_sexp.get(), data.get(), public_key.get()) == 0;
}

}  // namespace nk::platform
