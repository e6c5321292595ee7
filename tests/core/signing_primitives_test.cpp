// The pieces signed manifests are made of: base64, Ed25519 and UTC time text.
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "platform/ed25519.hpp"
#include "core/utc_time.hpp"

namespace nk {
namespace {

std::string bytes_of_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

TEST(Base64, KnownTextsBothWaysAndOnlyCanonicalTextsAreRead) {
  const std::pair<std::string, std::string> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\0", 3), "//4A"}};
  for (const auto& [bytes, text] : known) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text).value(), bytes);
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Zm-v", "=Zm9"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

// RFC 8032, section 7.1, test 1 (the empty message) and test 2.
TEST(Ed25519, SignsAsTheStandardSaysAndChecksOnlyExactBytes) {
  const std::string seed = bytes_of_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string der = bytes_of_hex("302e020100300506032b657004220420") + seed;
  const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + base64_encode(der) + "\n-----END PRIVATE KEY-----\n";
  auto key = platform::Ed25519SecretKey::from_pem(pem);
  ASSERT_TRUE(key) << key.error();
  const std::string public_key = bytes_of_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const platform::Ed25519PublicKey derived = key->public_key();
  EXPECT_EQ(std::string(derived.begin(), derived.end()), public_key);
  const auto signature = key->sign("").value();
  EXPECT_EQ(std::string(signature.begin(), signature.end()),
            bytes_of_hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
  EXPECT_TRUE(platform::ed25519_verify(key->public_key(), "", signature));
  EXPECT_FALSE(platform::ed25519_verify(key->public_key(), std::string(1, '\0'), signature));
  auto flipped = signature;
  flipped[10] ^= 1;
  EXPECT_FALSE(platform::ed25519_verify(key->public_key(), "", flipped));

  // The written form reads back as the same key.
  auto again = platform::Ed25519SecretKey::from_pem(key->to_pem().value());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), key->public_key());
  auto other = platform::Ed25519SecretKey::generate().value();
  EXPECT_NE(other.public_key(), key->public_key());
  EXPECT_FALSE(platform::ed25519_verify(other.public_key(), "", signature));
}

// RFC 8032, section 7.1, tests 1 to 3: the key each seed makes and the signature of each message.
TEST(Ed25519, MatchesTheStandardsVectors) {
  struct Vector {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.public_key);
    const std::string der = bytes_of_hex("302e020100300506032b657004220420") + bytes_of_hex(v.seed);
    auto key = platform::Ed25519SecretKey::from_pem("-----BEGIN PRIVATE KEY-----\n" + base64_encode(der) +
                                          "\n-----END PRIVATE KEY-----\n");
    ASSERT_TRUE(key) << key.error();
    const platform::Ed25519PublicKey public_key = key->public_key();
    EXPECT_EQ(std::string(public_key.begin(), public_key.end()), bytes_of_hex(v.public_key));
    const std::string message = bytes_of_hex(v.message);
    const auto signature = key->sign(message).value();
    EXPECT_EQ(std::string(signature.begin(), signature.end()), bytes_of_hex(v.signature));
    EXPECT_TRUE(platform::ed25519_verify(public_key, message, signature));
  }
}

TEST(Ed25519, RefusesWhatIsNotAnUnencryptedEd25519Key) {
  EXPECT_FALSE(platform::Ed25519SecretKey::from_pem(""));
  EXPECT_FALSE(platform::Ed25519SecretKey::from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
  // An X25519 key: the right size, the wrong algorithm.
  const std::string der = bytes_of_hex("302e020100300506032b656e04220420") + std::string(32, '\x11');
  const auto x25519 = platform::Ed25519SecretKey::from_pem("-----BEGIN PRIVATE KEY-----\n" + base64_encode(der) +
                                                 "\n-----END PRIVATE KEY-----\n");
  ASSERT_FALSE(x25519);
  EXPECT_EQ(x25519.error(), "not an Ed25519 key");
}

TEST(UtcTime, WritesAndReadsOnlyTheExactForm) {
  using namespace std::chrono;
  const sys_seconds leap_day = sys_days(year{2028} / February / 29) + hours(23) + minutes(5) + seconds(9);
  EXPECT_EQ(utc_timestamp_text(leap_day), "2028-02-29T23:05:09Z");
  EXPECT_EQ(parse_utc_timestamp("2028-02-29T23:05:09Z").value(), leap_day);
  EXPECT_EQ(parse_utc_timestamp("1970-01-01T00:00:00Z").value().time_since_epoch().count(), 0);
  for (const char* bad : {"2027-02-29T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-01T24:00:00Z",
                          "2027-01-01 00:00:00Z", "2027-01-01T00:00:00", "2027-01-01T00:00:00+00:00",
                          "2027-01-01T00:00:00.5Z", "2027-1-01T00:00:00Z", "2027-01-01t00:00:00z", ""}) {
    EXPECT_FALSE(parse_utc_timestamp(bad)) << bad;
  }
}

}  // namespace
}  // namespace nk
