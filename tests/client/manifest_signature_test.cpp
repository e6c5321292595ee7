// Signed manifests as the launcher fetches them: every refusal with its own text, key rotation,
// and the unchanged reading of unsigned manifests by a launcher without keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/verifier.hpp"
#include "client/client_runs.hpp"
#include "client/manifest/manifest.hpp"
#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "client/manifest/manifest_versions.hpp"
#include "config/launcher_config.hpp"
#include "core/json.hpp"
#include "platform/sha256.hpp"
#include "core/utc_time.hpp"
#include "support/temp_dir.hpp"
#include "support/file_server.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed moment, so the expiry cases sit exactly one second before it or right on it, whatever
// the real clock says.
const std::chrono::sys_seconds kNow = parse_utc_timestamp("2027-03-01T12:00:00Z").value();

// Three fresh key pairs for each run of the program. The tests pin the first or the first two; the
// third is never pinned and plays the stranger's key.
struct Keys {
  platform::Ed25519SecretKey first = platform::Ed25519SecretKey::generate().value();
  platform::Ed25519SecretKey second = platform::Ed25519SecretKey::generate().value();
  platform::Ed25519SecretKey unknown = platform::Ed25519SecretKey::generate().value();
};

// Made once, on first use, and kept until the program ends. The cases below store pointers to
// these keys, and a signature only verifies if the same pair is used throughout.
const Keys& keys() {
  static const Keys k;
  return k;
}

// A missing version or expiry is left out of the document instead of being written as null, which
// gives the unstamped form. The final newline belongs to the signed bytes, so a signature has to
// be made over the returned text exactly as it stands. The size 4 is the length of "game".
std::string manifest_text(std::optional<std::uint64_t> version, std::optional<std::chrono::sys_seconds> expires) {
  Json document = Json::object();
  if (version) document["version"] = *version;
  if (expires) document["expires"] = utc_timestamp_text(*expires);
  document["files"] = Json::array({Json{{"path", "bin/game.exe"}, {"sha256", platform::sha256_hex("game")}, {"size", 4}}});
  return dump_compact(document) + "\n";
}

// Signs the raw bytes, not the parsed document, and writes the signer's key id next to the
// signature. The id is what lets a reader pick the matching pinned key or name one it does not
// have.
std::string signature_of(std::string_view body, const platform::Ed25519SecretKey& key) {
  return manifest_signature_text({manifest_key_id(key.public_key()), key.sign(body).value()});
}

// NoSignature leaves the signature file off the server, while ServerError makes its address answer
// 503. The two must lead to different refusals.
enum class Served { Signature, NoSignature, ServerError };

struct Case {
  const char* name;
  std::string body;        // what the server publishes
  std::string signed_body; // what the signature was made over
  // Not owned; points into keys(), which outlives the cases.
  const platform::Ed25519SecretKey* signer;
  Served served = Served::Signature;
  std::uint64_t accepted_before = 0;  // the highest version this player took earlier
  std::string_view refusal;           // empty: the manifest is taken
};

TEST(SignedManifest, EachCaseIsTakenOrRefusedWithItsText) {
  const std::string good = manifest_text(1000, kNow + 24h);
  std::string changed = good;
  // The digit is the eighth character of the match, hence the offset 7. The document stays valid
  // JSON with one size changed from 4 to 5, so nothing but the signature can tell the difference.
  changed[changed.find("\"size\":4") + 7] = '5';
  // The limits are tested on both sides. Version 1000 is taken again after 1000 but refused after
  // 1001, and a manifest that expires at exactly the present second is already expired.
  const std::vector<Case> cases = {
      {"a valid manifest", good, good, &keys().first, Served::Signature, 0, {}},
      {"signed with the second pinned key", good, good, &keys().second, Served::Signature, 0, {}},
      {"the same version as accepted before", good, good, &keys().first, Served::Signature, 1000, {}},
      {"one changed byte", changed, good, &keys().first, Served::Signature, 0, kSignatureInvalid},
      {"no signature on the server", good, good, &keys().first, Served::NoSignature, 0, kSignatureMissing},
      {"a key that is not pinned", good, good, &keys().unknown, Served::Signature, 0, kKeyNotPinned},
      {"an expired manifest", manifest_text(1000, kNow - 1s), manifest_text(1000, kNow - 1s), &keys().first,
       Served::Signature, 0, kManifestExpired},
      {"expiring this very second", manifest_text(1000, kNow), manifest_text(1000, kNow), &keys().first,
       Served::Signature, 0, kManifestExpired},
      {"an older version", good, good, &keys().first, Served::Signature, 1001, kManifestRolledBack},
      {"signed but without version and expiry", manifest_text(std::nullopt, std::nullopt),
       manifest_text(std::nullopt, std::nullopt), &keys().first, Served::Signature, 0, kManifestUnstamped},
      {"the signature's server failing", good, good, &keys().first, Served::ServerError, 0, kSignatureUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so a version accepted in one cannot make the next look rolled
    // back.
    test::TempDir state;
    std::map<std::string, std::string> files = {{"manifest.json", c.body}};
    // Made over signed_body while the server hands out body; the two differ only in the case with
    // the changed byte.
    if (c.served == Served::Signature) files["manifest.json.sig"] = signature_of(c.signed_body, *c.signer);
    std::map<std::string, int> failing;
    if (c.served == Served::ServerError) failing["manifest.json.sig"] = 503;
    const test::FileServer server("/patches", files, failing);
    const std::string url = server.url("/patches/manifest.json");

    ManifestTrust trust;
    // The unknown key is left out, so its valid signature is still refused.
    trust.keys = {keys().first.public_key(), keys().second.public_key()};
    trust.versions_file = state / "manifest-versions.json";
    trust.now = kNow;
    if (c.accepted_before > 0) {
      // Writes the player's history before the fetch, under the same address the fetch will use.
      ASSERT_TRUE(raise_manifest_version(trust.versions_file, url, c.accepted_before));
    }

    auto manifest = fetch_manifest(url, platform::http::options_with_time_limit(2000ms), trust);
    if (c.refusal.empty()) {
      ASSERT_TRUE(manifest) << manifest.error();
      ASSERT_EQ(manifest->files.size(), 1u);
      EXPECT_EQ(manifest->files[0].path, "bin/game.exe");
      // The version taken is now the lowest this player accepts from that address.
      EXPECT_EQ(raise_manifest_version(trust.versions_file, url, 0).value(), std::max<std::uint64_t>(1000, c.accepted_before));
    } else {
      ASSERT_FALSE(manifest);
      // Only the beginning is compared, because a refusal may go on with details such as a key id
      // or a date.
      EXPECT_THAT(manifest.error(), StartsWith(std::string(c.refusal)));
      // A refused manifest never raises the version kept for the address.
      EXPECT_EQ(raise_manifest_version(trust.versions_file, url, 0).value(), c.accepted_before);
    }
  }
}

TEST(SignedManifest, TheRefusalNamesTheKeyAndTheDates) {
  // Expires one hour before kNow, which is the 11:00:00Z looked for in the text.
  const std::string expired = manifest_text(7, kNow - 1h);
  ManifestTrust trust{{keys().first.public_key()}, false, {}, kNow};
  auto refused = check_manifest_signature("u", expired, signature_of(expired, keys().first), trust);
  EXPECT_THAT(refused.error(), HasSubstr("2027-03-01T11:00:00Z"));
  // Now the manifest is expired and its key is unknown as well; the answer has to name the id of
  // that key.
  refused = check_manifest_signature("u", expired, signature_of(expired, keys().unknown), trust);
  EXPECT_THAT(refused.error(), HasSubstr(manifest_key_id(keys().unknown.public_key())));
}

TEST(SignedManifest, VersionsAreKeptPerManifestAddress) {
  test::TempDir state;
  // The nk folder does not exist yet, so storing the first version has to create it.
  ManifestTrust trust{{keys().first.public_key()}, true, state / "nk" / "versions.json", kNow};
  const std::string newer = manifest_text(50, kNow + 1h);
  const std::string older = manifest_text(40, kNow + 1h);
  // Accepting this manifest is what stores 50 for the first address; the refusal of 40 at the end
  // depends on it.
  ASSERT_TRUE(check_manifest_signature("https://a.example/m.json", newer, signature_of(newer, keys().first), trust));
  // Another address has its own history; the first one now refuses what it would have taken before.
  EXPECT_TRUE(check_manifest_signature("https://b.example/m.json", older, signature_of(older, keys().first), trust));
  EXPECT_THAT(check_manifest_signature("https://a.example/m.json", older, signature_of(older, keys().first), trust)
                  .error(),
              StartsWith(std::string(kManifestRolledBack)));
}

TEST(SignedManifest, SignatureFilesAreReadStrictly) {
  const std::string good = signature_of("x", keys().first);
  ASSERT_TRUE(parse_manifest_signature(good));
  std::string crlf = good;
  // The insertion moves the newline to at + 1, so the search resumes at at + 2. Starting any
  // earlier would find the same newline again and never finish.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_TRUE(parse_manifest_signature(crlf));
  const std::string id = manifest_key_id(keys().first.public_key());
  // Each text breaks one thing: nothing at all, another format number, a line too many, a
  // signature that is too short, and a changed key line in front of the genuine signature line.
  // All of them get the same answer, with no hint at which part was wrong.
  for (const std::string& bad : {std::string(), std::string("nk-manifest-signature 2\n") + good.substr(good.find('\n') + 1),
                                 good + "extra\n", "nk-manifest-signature 1\nkey " + id + "\ned25519 AAAA\n",
                                 "nk-manifest-signature 1\nkey ABCDEF0123456789\n" + good.substr(good.rfind("ed25519"))}) {
    EXPECT_EQ(parse_manifest_signature(bad).error(), kSignatureDamaged) << bad;
  }
  // The suffix goes on the path, in front of the query; appended to the whole address it would
  // only change the value of v.
  EXPECT_EQ(manifest_signature_url("https://h/p/manifest.json?v=2"), "https://h/p/manifest.json.sig?v=2");
}

TEST(SignedManifest, WithoutKeysUnsignedManifestsAreReadAsBeforeAndNoSignatureIsAsked) {
  const test::FileServer server("/patches", {{"manifest.json", manifest_text(std::nullopt, std::nullopt)}});
  // A precondition: with a key still pinned by another test, the unsigned manifest would be
  // refused.
  ASSERT_TRUE(pinned_manifest_keys().empty());
  // The launcher's own path, as a build without NK_MANIFEST_KEYS takes it.
  auto manifest = fetch_manifest(server.url("/patches/manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->files.size(), 1u);
  // The server saw no request for a .sig address.
  for (const auto& target : server.targets()) EXPECT_EQ(target, "/patches/manifest.json");
}

// The launcher's keys pinned for one test, as its main does from the build setting.
class PinnedKeys {
 public:
  // The pinned list is shared by the whole process, so the destructor empties it again for the
  // tests that expect no keys. EXPECT is used because ASSERT returns from the function, which a
  // constructor or destructor does not allow.
  explicit PinnedKeys(const std::string& list) { EXPECT_TRUE(pin_manifest_keys(list)); }
  ~PinnedKeys() { EXPECT_TRUE(pin_manifest_keys("")); }
};

TEST(SignedManifest, WithPinnedKeysARefusedManifestStopsVerificationAndDownloadsBeforeAnyFile) {
  test::TempDir client;
  test::TempDir state;
  // Points the state folder at a temporary one, so the run neither reads nor changes the versions
  // kept for the user running the tests.
  test::ScopedEnv state_home("XDG_STATE_HOME", state.str().c_str());
  // A server that has not signed its manifest, or was made to publish another one.
  const test::FileServer server(
      "/patches", {{"manifest.json",
                    manifest_text(5, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 24h)},
                   {"bin/game.exe", "game"}});
  PinnedKeys pinned(manifest_key_text(keys().first.public_key()) + ", " +
                    manifest_key_text(keys().second.public_key()));

  LauncherConfig cfg = default_launcher_config();
  cfg.client_dir = client.str();
  cfg.manifest_url = server.url("/patches/manifest.json");
  cfg.patch_base_url = server.url("/patches");
  // Called without a trust argument, the fetch uses the pinned keys and the real clock. That is
  // why this manifest expires 24 hours from the actual time and not from kNow: only the signature
  // is missing.
  EXPECT_EQ(fetch_manifest(cfg.manifest_url).error(), kSignatureMissing);
  EXPECT_EQ(verify_client(cfg).error(), kSignatureMissing);
  EXPECT_EQ(download_missing_files(cfg).error(), kSignatureMissing);
  EXPECT_EQ(repair_client(cfg).error(), kSignatureMissing);
  for (const auto& target : server.targets()) {
    // The prefix also admits the request for manifest.json.sig, but not bin/game.exe, which the
    // server would have delivered.
    EXPECT_THAT(target, StartsWith("/patches/manifest.json")) << "nothing else is fetched";
  }
  // The refusal comes before anything is written, so not even a temporary file is left behind.
  EXPECT_TRUE(fs::is_empty(client.path()));
}

TEST(SignedManifest, PinnedKeysMustBeWellFormed) {
  EXPECT_TRUE(parse_manifest_key_list(" ").value().empty());
  const std::string key = manifest_key_text(keys().first.public_key());
  // The same key given twice is pinned once.
  EXPECT_EQ(parse_manifest_key_list(key + "," + key).value().size(), 1u);
  // The first text lacks the eight-character "ed25519:" prefix and the last carries another one.
  // The second has its final four characters replaced by padding. In the third, 44 letters without
  // padding decode to 33 bytes, one more than the 32 of an Ed25519 public key.
  for (const std::string& bad : {key.substr(8), key.substr(0, key.size() - 4) + "====", "ed25519:" + std::string(44, 'A'),
                                 "rsa:" + key.substr(8)}) {
    EXPECT_FALSE(parse_manifest_key(bad)) << bad;
  }
  // One bad entry refuses the whole list; the good key in front of it is not pinned either.
  EXPECT_FALSE(pin_manifest_keys(key + ",garbage"));
  EXPECT_TRUE(pinned_manifest_keys().empty());
}

}  // namespace
}  // namespace nk
