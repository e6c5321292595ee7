// The launcher manifest as the launcher checks it: each refusal with its own text and nothing
// recorded for it, its format, and what a checked release means for this install (rollout
// groups, required updates, abandoned releases).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "core/json.hpp"
#include "core/utc_time.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "self_update/install_id.hpp"
#include "self_update/launcher_offer.hpp"
#include "self_update/launcher_release.hpp"
#include "self_update/launcher_release_check.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed instant keeps expiry and rollout windows independent of the machine's clock. The format
// test spells this time out in its JSON literals, so changing it here means changing those strings
// too.
const std::chrono::sys_seconds kNow = parse_utc_timestamp("2027-03-01T12:00:00Z").value();
const std::string kUrl = "https://play.example.org/patches/launcher.json";

// The pairs are made afresh in each test process. What a key is allowed to do is not part of the
// key: trust_in decides it by listing the public half as a launcher key, as a game key, or, for
// `unknown`, nowhere.
struct Keys {
  platform::Ed25519SecretKey launcher_first = platform::Ed25519SecretKey::generate().value();
  platform::Ed25519SecretKey launcher_second = platform::Ed25519SecretKey::generate().value();
  platform::Ed25519SecretKey game = platform::Ed25519SecretKey::generate().value();
  platform::Ed25519SecretKey unknown = platform::Ed25519SecretKey::generate().value();
};

// The function-local static is built on first use and then shared, so signature_of callers and
// trust_in see the same pairs. A second Keys object would hold different keys, and releases meant
// to be valid would be refused.
const Keys& keys() {
  static const Keys k;
  return k;
}

// Takes the value without looking at the error, so it is for well-formed texts. Malformed ones are
// passed to parse_launcher_version directly.
LauncherVersion version(std::string_view text) { return parse_launcher_version(text).value(); }

// The single file entry is consistent in itself: the hash is of the word "launcher" and the size
// is its 8 letters. The changed-byte case searches the resulting text for that size, so altering
// it here breaks that search.
std::string release_text(std::string_view release_version, std::chrono::sys_seconds expires,
                         std::optional<std::string_view> minimum = std::nullopt) {
  LauncherRelease release;
  release.version = version(release_version);
  release.expires = expires;
  if (minimum) release.minimum = version(*minimum);
  release.files.push_back(ManifestFile{"norvex-kaelis.exe", platform::sha256_hex("launcher"), 8});
  return launcher_release_text(release);
}

// Signs the exact bytes of `body` and puts the signing key's id beside the signature. Passing one
// text here and another to the check is how a changed manifest is imitated.
std::string signature_of(std::string_view body, const platform::Ed25519SecretKey& key) {
  return manifest_signature_text({manifest_key_id(key.public_key()), key.sign(body).value()});
}

// The game key goes into a list of its own: it is there to be recognised and named in a refusal,
// not to authorise a release. The file at `versions_file` need not exist yet.
LauncherTrust trust_in(const fs::path& versions_file, std::string_view running = "1.1.0") {
  LauncherTrust trust;
  trust.keys = {keys().launcher_first.public_key(), keys().launcher_second.public_key()};
  trust.game_keys = {keys().game.public_key()};
  trust.running = version(running);
  trust.versions_file = versions_file;
  trust.now = kNow;
  return trust;
}

// Rows are filled by position, so one that expects a refusal has to spell out `running` and
// `accepted_before` first, with {} for no earlier version. Rows that stop after the signature get
// the defaults and expect the release to be taken.
struct Case {
  const char* name;
  std::string body;                        // what the server publishes
  std::optional<std::string> signature;    // nullopt: the server has none
  std::string_view running = "1.1.0";
  std::optional<std::string_view> accepted_before;  // the highest version this player took earlier
  std::string_view refusal;                // empty: the release is taken
};

// Every row gets a fresh folder, optionally seeded with an accepted version, and one call of the
// check. The versions file is then compared byte for byte, so a refusal that still touched the
// record would fail as surely as a wrong text.
TEST(LauncherRelease, EachCaseIsTakenOrRefusedWithItsOwnTextAndRecordsNothingWhenRefused) {
  const std::string good = release_text("1.2.0", kNow + 24h);
  std::string changed = good;
  // The search text is 8 characters long with the digit at offset 7, so size 8 becomes 9. The JSON
  // stays well formed, which leaves the signature, made for the unchanged text, as the thing that
  // gives the change away.
  changed[changed.find("\"size\":8") + 7] = '9';
  // Expires exactly at the checking time, which pins the boundary: a release is already expired at
  // its expiry instant, not a second later.
  const std::string expired = release_text("1.2.0", kNow);
  // Unexpired and properly signed in its row, so what remains to refuse is that 1.0.9 is below the
  // running 1.1.0.
  const std::string older = release_text("1.0.9", kNow + 24h);
  // Has a two-part version and no files. Its row signs this very text with a launcher key, so the
  // refusal has to come from reading the content and not from the signature.
  const std::string broken = "{\"version\":\"1.2\",\"expires\":\"2027-03-02T12:00:00Z\",\"files\":[]}\n";
  // Two rows fix the limits of the version rule: 1.2.0 is taken again when 1.2.0 was accepted
  // before, but refused after 1.3.0, although it is newer than the running 1.1.0.
  const std::vector<Case> cases = {
      {"a valid release", good, signature_of(good, keys().launcher_first)},
      {"signed with the second launcher key", good, signature_of(good, keys().launcher_second)},
      {"the running version itself, re-signed", release_text("1.1.0", kNow + 24h),
       signature_of(release_text("1.1.0", kNow + 24h), keys().launcher_first)},
      {"the version accepted before", good, signature_of(good, keys().launcher_first), "1.1.0", "1.2.0"},
      {"one changed byte", changed, signature_of(good, keys().launcher_first), "1.1.0", {}, kLauncherSignatureInvalid},
      {"signed with the game manifest's key", good, signature_of(good, keys().game), "1.1.0", {},
       kLauncherSignedWithGameKey},
      {"signed with an unknown key", good, signature_of(good, keys().unknown), "1.1.0", {}, kLauncherKeyNotPinned},
      {"no signature on the server", good, std::nullopt, "1.1.0", {}, kLauncherSignatureMissing},
      {"a damaged signature file", good, "nk-manifest-signature 1\nkey 0011\n", "1.1.0", {},
       kLauncherSignatureDamaged},
      {"an expired release", expired, signature_of(expired, keys().launcher_first), "1.1.0", {},
       kLauncherManifestExpired},
      {"older than the running launcher", older, signature_of(older, keys().launcher_first), "1.1.0", {},
       kLauncherVersionOlder},
      {"older than one accepted before", good, signature_of(good, keys().launcher_first), "1.1.0", "1.3.0",
       kLauncherVersionOlder},
      {"signed but not a release", broken, signature_of(broken, keys().launcher_first), "1.1.0", {},
       kLauncherManifestDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path versions = dir.path() / "launcher-versions.json";
    std::string before;
    if (c.accepted_before) {
      // Written in the form the check itself uses, a compact object from manifest address to
      // version ordinal plus a newline, so the file can later be compared as plain text.
      before = dump_compact(Json{{kUrl, version(*c.accepted_before).ordinal()}}) + "\n";
      ASSERT_TRUE(platform::write_file_atomically(versions, before));
    }
    auto checked = check_launcher_release(kUrl, c.body, c.signature, trust_in(versions, c.running));
    if (c.refusal.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked->files.size(), 1u);
      // The version taken is the one a replay is compared with from now on.
      EXPECT_EQ(platform::read_whole_file(versions).value(),
                dump_compact(Json{{kUrl, std::max(checked->version, version(c.accepted_before.value_or("0.0.0")))
                                             .ordinal()}}) + "\n");
    } else {
      ASSERT_FALSE(checked);
      // Only the beginning is compared, because a refusal may go on with details such as the
      // versions or the key id.
      EXPECT_THAT(checked.error(), StartsWith(std::string(c.refusal)));
      // Nothing accepted, so nothing recorded.
      if (c.accepted_before) {
        EXPECT_EQ(platform::read_whole_file(versions).value(), before);
      } else {
        // Without an earlier version the file was never there, and a refusal must not create even
        // an empty one.
        EXPECT_FALSE(fs::exists(versions));
      }
    }
  }
}

TEST(LauncherRelease, RefusalsNameWhatWasOfferedAndWhatIsHeld) {
  TempDir dir;
  const std::string older = release_text("1.0.9", kNow + 24h);
  auto checked = check_launcher_release(kUrl, older, signature_of(older, keys().launcher_first),
                                        trust_in(dir.path() / "v.json", "1.1.0"));
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.error(), HasSubstr("Предложена 1.0.9, установлена или принята ранее 1.1.0."));
  // The same 1.0.9 body is also too old, yet the error has to carry the id of the game key that
  // signed it. The running version here is the default 1.1.0.
  auto game = check_launcher_release(kUrl, older, signature_of(older, keys().game), trust_in(dir.path() / "v.json"));
  ASSERT_FALSE(game);
  EXPECT_THAT(game.error(), HasSubstr(manifest_key_id(keys().game.public_key())));
}

// trust_in still lists the game key in `game_keys`, so the first check shows that an empty
// launcher list does not fall back to it. The second shows that a genuine launcher signature
// counts for nothing once its key is not listed.
TEST(LauncherRelease, NoLauncherKeysTrustsNothingEvenAGameKeySignature) {
  TempDir dir;
  LauncherTrust trust = trust_in(dir.path() / "v.json");
  trust.keys.clear();
  const std::string good = release_text("1.2.0", kNow + 24h);
  EXPECT_FALSE(check_launcher_release(kUrl, good, signature_of(good, keys().game), trust));
  EXPECT_FALSE(check_launcher_release(kUrl, good, signature_of(good, keys().launcher_first), trust));
}

TEST(LauncherReleaseFormat, ReadsWhatItWritesAndRefusesWhatItCannotInstall) {
  LauncherRelease release;
  release.version = version("2.10.3");
  release.expires = kNow;
  release.minimum = version("2.0.0");
  // Starts an hour before kNow and opens one more of its 4 groups every 6 hours.
  release.rollout = LauncherRollout{kNow - 1h, 6, 4};
  release.files.push_back(ManifestFile{"norvex-kaelis.exe", platform::sha256_hex("a"), 1});
  release.files.push_back(ManifestFile{"WebView2Loader.dll", platform::sha256_hex("bb"), 2});
  const std::string text = launcher_release_text(release);
  // Pins member order and compact spacing as well as values. The signature covers the text's
  // bytes, so another layout of the same release would be another signed text.
  EXPECT_THAT(text, StartsWith("{\"version\":\"2.10.3\",\"expires\":\"2027-03-01T12:00:00Z\",\"minimumVersion\":"
                               "\"2.0.0\",\"rollout\":{\"start\":\"2027-03-01T11:00:00Z\",\"intervalHours\":6,"
                               "\"groups\":4},\"files\":[{\"path\":\"norvex-kaelis.exe\""));
  auto read = parse_launcher_release(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version, release.version);
  EXPECT_EQ(read->minimum, release.minimum);
  ASSERT_TRUE(read->rollout);
  // Groups count from 0, so 3 is the last of four: its window opens at kNow - 1h + 3 * 6h = kNow +
  // 17h.
  EXPECT_EQ(read->rollout->opens_for(3), kNow + 17h);
  ASSERT_EQ(read->files.size(), 2u);
  EXPECT_EQ(read->files[1].size, 2u);

  // Each body has a single fault, in order: a two-part version, a leading zero, no expiry, no
  // files, a null size, a short hash, a minimum above the release itself, a zero interval, 1001
  // groups, and a rollout without a start.
  const char* const refused[] = {
      R"({"version":"2.1","expires":"2027-03-01T12:00:00Z","files":[{"path":"a","sha256":"%s","size":1}]})",
      R"({"version":"2.01.0","expires":"2027-03-01T12:00:00Z","files":[{"path":"a","sha256":"%s","size":1}]})",
      R"({"version":"2.1.0","files":[{"path":"a","sha256":"%s","size":1}]})",
      R"({"version":"2.1.0","expires":"2027-03-01T12:00:00Z","files":[]})",
      R"({"version":"2.1.0","expires":"2027-03-01T12:00:00Z","files":[{"path":"a","sha256":"%s","size":null}]})",
      R"({"version":"2.1.0","expires":"2027-03-01T12:00:00Z","files":[{"path":"a","sha256":"00","size":1}]})",
      R"({"version":"2.1.0","expires":"2027-03-01T12:00:00Z","minimumVersion":"2.2.0","files":[{"path":"a","sha256":"%s","size":1}]})",
      R"({"version":"2.1.0","expires":"2027-03-01T12:00:00Z","rollout":{"start":"2027-03-01T12:00:00Z","intervalHours":0,"groups":2},"files":[{"path":"a","sha256":"%s","size":1}]})",
      R"({"version":"2.1.0","expires":"2027-03-01T12:00:00Z","rollout":{"start":"2027-03-01T12:00:00Z","intervalHours":1,"groups":1001},"files":[{"path":"a","sha256":"%s","size":1}]})",
      R"({"version":"2.1.0","expires":"2027-03-01T12:00:00Z","rollout":{"intervalHours":1,"groups":2},"files":[{"path":"a","sha256":"%s","size":1}]})",
  };
  for (const char* pattern : refused) {
    std::string body = pattern;
    // Puts a full 64-digit hash in place of the marker. Left as it is, the marker would be a bad
    // hash and could hide the fault under test. Two bodies have no marker, and replacing at npos
    // would throw.
    if (const auto at = body.find("%s"); at != std::string::npos) body.replace(at, 2, platform::sha256_hex("a"));
    SCOPED_TRACE(body);
    auto parsed = parse_launcher_release(body);
    ASSERT_FALSE(parsed);
    EXPECT_THAT(parsed.error(), StartsWith(std::string(kLauncherManifestDamaged)));
  }
}

TEST(LauncherReleaseFormat, VersionsCompareAsNumbersAndAreFolderNames) {
  // As text "1.10.0" sorts before "1.9.0"; compared by number, 10 is above 9. The ordinal has to
  // keep the same order, because it is what the versions file stores.
  EXPECT_LT(version("1.9.0"), version("1.10.0"));
  EXPECT_LT(version("1.9.0").ordinal(), version("1.10.0").ordinal());
  // 999999 is the largest value a part may have, as 1000000 is refused below. The round trip shows
  // that it does not spill into the neighbouring part of the ordinal.
  EXPECT_EQ(LauncherVersion::from_ordinal(version("12.0.999999").ordinal()), version("12.0.999999"));
  // Version texts become folder names, so separators, dots that climb, trailing spaces and second
  // spellings of the same number such as "01.2.3" must not parse.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3 ", "1..3", "-1.2.3", "1.2.a", "1.2.1000000",
                           "..\\1.2.3", "1.2.3/"}) {
    EXPECT_FALSE(parse_launcher_version(text)) << text;
  }
}

TEST(LauncherReleaseFormat, AddressesLieBesideTheGameManifest) {
  EXPECT_EQ(launcher_manifest_url("https://play.example.org/patches/manifest.json"),
            "https://play.example.org/patches/launcher.json");
  // The query contains a slash of its own. Cutting at the last slash before dropping the query
  // would give ".../manifest.json?x=/launcher.json".
  EXPECT_EQ(launcher_manifest_url("https://play.example.org/patches/manifest.json?x=/y"),
            "https://play.example.org/patches/launcher.json");
  EXPECT_EQ(launcher_files_base_url("https://play.example.org/patches/launcher.json", version("1.2.0")),
            "https://play.example.org/patches/launcher/1.2.0");
}

// One row per decision. An empty `minimum` means that no update is required, an empty `rollout`
// that the release is open to everyone at once.
struct OfferCase {
  const char* name;
  std::string_view running;
  std::string_view offered;
  std::optional<std::string_view> minimum;
  std::optional<LauncherRollout> rollout;
  std::set<LauncherVersion> abandoned;
  LauncherOffer expected;
};

TEST(LauncherOffer, RolloutGroupsWaitRequiredUpdatesDoNot) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const unsigned groups = 8;
  // Computed instead of written down, so the windows below fit whichever of the 8 groups the rule
  // gives this id.
  const unsigned group = rollout_group(id, groups);
  // A window that opened for this install's group a second ago, and one that opens an hour on.
  const LauncherRollout open{kNow - std::chrono::hours(2 * group) - 1s, 2, groups};
  // The start is moved back by the group's own delay, so the group's window opens at kNow + 1h
  // whatever its number. For group 3 the start is kNow - 5h, and 3 * 2h later is kNow + 1h.
  const LauncherRollout later{kNow - std::chrono::hours(2 * group) + 1h, 2, groups};
  // The minimum row at 1.0.1 shows that running exactly the minimum is enough, so the rollout
  // applies again. The last row shows that an abandoned release stays refused even when it is
  // required.
  const std::vector<OfferCase> cases = {
      {"newer, no rollout", "1.0.0", "1.1.0", {}, {}, {}, LauncherOffer::Available},
      {"the same version", "1.1.0", "1.1.0", {}, {}, {}, LauncherOffer::UpToDate},
      {"newer, the group's window open", "1.0.0", "1.1.0", {}, open, {}, LauncherOffer::Available},
      {"newer, the group's window ahead", "1.0.0", "1.1.0", {}, later, {}, LauncherOffer::Waiting},
      {"required, the group's window ahead", "1.0.0", "1.1.0", "1.0.1", later, {}, LauncherOffer::Required},
      {"at the minimum, the window ahead", "1.0.1", "1.1.0", "1.0.1", later, {}, LauncherOffer::Waiting},
      {"abandoned here before", "1.0.0", "1.1.0", {}, {}, {version("1.1.0")}, LauncherOffer::UpToDate},
      {"abandoned and required", "1.0.0", "1.1.0", "1.1.0", {}, {version("1.1.0")}, LauncherOffer::UpToDate},
  };
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherRelease release;
    release.version = version(c.offered);
    if (c.minimum) release.minimum = version(*c.minimum);
    release.rollout = c.rollout;
    const auto decision = decide_launcher_offer(release, version(c.running), c.abandoned, id, kNow);
    EXPECT_EQ(decision.offer, c.expected);
    // The opening time is checked for waiting installs alone, where it tells when to expect the
    // release.
    if (c.expected == LauncherOffer::Waiting) {
      EXPECT_EQ(decision.opens, later.opens_for(group));
    }
  }
}

TEST(InstallId, IsMadeOnceAndKept) {
  TempDir dir;
  // The "state" folder does not exist yet, so the first call has to create it along with the file.
  const fs::path file = dir.path() / "state" / "install-id";
  auto first = load_or_make_install_id(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), kInstallIdDigits);
  EXPECT_EQ(load_or_make_install_id(file).value(), *first);
  // A file that does not hold a valid id is replaced by a new one, not returned and not reported
  // as an error. The new id is saved, so later calls find it.
  ASSERT_TRUE(platform::write_file_atomically(file, "not an id\n"));
  auto replaced = load_or_make_install_id(file);
  ASSERT_TRUE(replaced);
  EXPECT_NE(*replaced, "not an id");
  EXPECT_EQ(platform::read_whole_file(file).value(), *replaced + "\n");

  // With a single group the only possible number is 0, whatever the id.
  EXPECT_EQ(rollout_group(*first, 1), 0u);
}

TEST(InstallId, IdsSpreadEvenlyOverTheGroups) {
  // 4,000 ids counting up (the worst case for a rule that reads the id's digits) over 4 groups:
  // each group holds a fair share.
  std::vector<int> counts(4);
  // Formats the counter as 32 hex digits padded with zeros, so neighbouring ids differ only in
  // their last digits. The ids are the same on every run, so the counts are too.
  for (int i = 0; i < 4000; ++i) ++counts[rollout_group(fmt::format("{:032x}", i), 4)];
  // A perfectly even share is 1000. With 4000 ids in total, a floor of 851 in each group also
  // keeps any one of them from exceeding 1447.
  for (int count : counts) EXPECT_GT(count, 850);
}

}  // namespace
}  // namespace nk
