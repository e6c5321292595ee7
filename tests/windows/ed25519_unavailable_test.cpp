// The Windows build has no Ed25519: a launcher built with manifest keys must then refuse every
// manifest, even one carrying a correct signature, rather than take it unchecked.
#include <gtest/gtest.h>

#include <chrono>

#include "client/manifest_keys.hpp"
#include "client/manifest_signature.hpp"
#include "platform/ed25519.hpp"

namespace nk {
namespace {

template <std::size_t N>
std::array<unsigned char, N> bytes_of_hex(std::string_view hex) {
  std::array<unsigned char, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    bytes[i] = static_cast<unsigned char>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return bytes;
}

// RFC 8032, section 7.1, test 1: a valid signature of the empty message.
const Ed25519PublicKey kKey =
    bytes_of_hex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const Ed25519Signature kSignature = bytes_of_hex<64>(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
    "24655141438e7a100b");

TEST(Ed25519Unavailable, NoKeyIsMadeAndNoSignatureHolds) {
  const auto generated = Ed25519SecretKey::generate();
  const auto read = Ed25519SecretKey::from_pem("-----BEGIN PRIVATE KEY-----\n");
  for (const auto* made : {&generated, &read}) {
    ASSERT_FALSE(*made);
    EXPECT_EQ(made->error(), "Ed25519 is not available in this Windows build");
  }
  EXPECT_FALSE(ed25519_verify(kKey, "", kSignature));
}

TEST(Ed25519Unavailable, AManifestWithACorrectSignatureIsStillRefused) {
  ManifestTrust trust;
  trust.keys = {kKey};
  trust.keep_versions = false;
  trust.now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string signature = manifest_signature_text({manifest_key_id(kKey), kSignature});
  const auto checked = check_manifest_signature("http://127.0.0.1/manifest.json", "", signature, trust);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), kSignatureInvalid);
}

}  // namespace
}  // namespace nk
