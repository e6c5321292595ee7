// The launcher's own update against a real HTTP server on loopback (Linux and Wine alike): a
// newer release is found, downloaded into versions\<version>\, checked and switched to; every
// refusal has its own text and leaves the install folder exactly as it was; a rollout group
// outside its window waits, a required update does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "client/manifest/manifest_digest.hpp"
#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "self_update/install_id.hpp"
#include "self_update/install_layout.hpp"
#include "self_update/launcher_update.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The real time, read once and cut to whole seconds. Manifest times are written in whole seconds,
// so a fraction here would be lost on the way and exact comparisons such as kNow + 23h would fail.
const std::chrono::sys_seconds kNow = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
const std::string kProgram = "MZ the launcher 1.1.0";
const std::string kLoader = "MZ WebView2Loader";

// Both pairs are new in each process; Install::update lists the first as a launcher key and the
// second as a game key.
struct Keys {
  platform::Ed25519SecretKey launcher = platform::Ed25519SecretKey::generate().value();
  platform::Ed25519SecretKey game = platform::Ed25519SecretKey::generate().value();
};
// Published takes the address of a key from here, so the object has to be one shared instance that
// outlives the tests' local values.
const Keys& keys() {
  static const Keys k;
  return k;
}

LauncherVersion version(std::string_view text) { return parse_launcher_version(text).value(); }

// The defaults describe a release that an install running 1.0.0 should take. A test changes the
// field it is about and leaves the rest valid, so a refusal can be put down to that one change.
struct Published {
  std::string version = "1.1.0";
  std::chrono::sys_seconds expires = kNow + 24h;
  std::optional<std::string> minimum;
  std::optional<LauncherRollout> rollout;
  const platform::Ed25519SecretKey* signer = &keys().launcher;
  bool change_a_byte_after_signing = false;
  // The manifest keeps the hash and size of kProgram whatever stands here, so another content is a
  // file that does not match its signed entry.
  std::string served_program = kProgram;  // what the server sends for norvex-kaelis.exe
  bool nothing = false;                   // no launcher.json at all
};

// Builds the release, signs its text, then applies the damage asked for and lays the files out
// under launcher/<version>/. Paths are relative to the server's prefix.
std::map<std::string, std::string> published_files(const Published& p) {
  // With no files at all the server answers 404 to every request, including the one for
  // launcher.json.
  if (p.nothing) return {};
  LauncherRelease release;
  release.version = version(p.version);
  release.expires = p.expires;
  if (p.minimum) release.minimum = version(*p.minimum);
  release.rollout = p.rollout;
  release.files = {ManifestFile{"WebView2Loader.dll", platform::sha256_hex(kLoader), kLoader.size()},
                   ManifestFile{"norvex-kaelis.exe", platform::sha256_hex(kProgram), kProgram.size()}};
  std::string text = launcher_release_text(release);
  const std::string signature =
      manifest_signature_text({manifest_key_id(p.signer->public_key()), p.signer->sign(text).value()});
  // The search text has 11 characters, so this hits the first digit of the year: 2027 turns into
  // 3027. The date still parses and lies ahead, and the signature above was made before the
  // change, so the signature is what fails.
  if (p.change_a_byte_after_signing) text[text.find("\"expires\":\"") + 11] = '3';
  const std::string dir = "launcher/" + p.version + "/";
  return {{"launcher.json", text},
          {"launcher.json.sig", signature},
          {dir + "norvex-kaelis.exe", p.served_program},
          {dir + "WebView2Loader.dll", kLoader}};
}

// Every file below `root` with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A sorted map, so two snapshots compare equal whatever order the file system lists the entries
  // in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = platform::path_text(entry.path().lexically_relative(root));
    // Folders are recorded too; otherwise an empty folder left behind by a refused update would go
    // unnoticed.
    files[name] = entry.is_regular_file() ? platform::read_whole_file(entry.path()).value() : "<folder>";
  }
  return files;
}

// `state` lies beside `root`, not inside it, so the record of accepted versions does not show up
// in snapshots of the install folder. `dir` must be declared first, as the two paths are
// initialised from it.
struct Install {
  test::TempDir dir;
  fs::path root = dir / "install";
  fs::path state = dir / "state";

  // Sets up a launcher that has run before: the 1.0.0 folder, a pointer to it with no previous
  // version, and its start marked. Snapshots taken after construction already include all this.
  Install() {
    fs::create_directories(version_folder(root, version("1.0.0")));
    test::write_file(version_folder(root, version("1.0.0")) / "norvex-kaelis.exe", "MZ the launcher 1.0.0");
    EXPECT_TRUE(write_launcher_pointer(root, {version("1.0.0"), std::nullopt}));
    EXPECT_TRUE(mark_launcher_started(root, version("1.0.0")));
  }

  // Builds a new request per call, but the versions file stays the same for the life of the
  // Install, so a second update meets what the first one recorded. The running version remains
  // 1.0.0, as if no restart had happened.
  Result<LauncherUpdateOutcome> update(const test::FileServer& server, std::string_view install_id = "") {
    LauncherUpdateRequest request;
    request.root = root;
    request.manifest_url = server.url("/patches/launcher.json");
    request.trust.keys = {keys().launcher.public_key()};
    request.trust.game_keys = {keys().game.public_key()};
    request.trust.running = version("1.0.0");
    request.trust.versions_file = state / "launcher-versions.json";
    request.trust.now = kNow;
    // Tests that do not care about rollout groups get a fixed id of 32 zeros.
    request.install_id = install_id.empty() ? std::string(32, '0') : std::string(install_id);
    // Keeps tests with failing transfers quick, since retries pause for a millisecond.
    request.transfer.retry_pause = 1ms;
    return update_launcher(request);
  }
};

TEST(LauncherUpdate, ANewerReleaseIsDownloadedCheckedAndSwitchedTo) {
  Install install;
  const test::FileServer server("/patches", published_files({}));
  auto outcome = install.update(server);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->offer, LauncherOffer::Available);
  EXPECT_TRUE(outcome->ready);
  EXPECT_EQ(outcome->version, version("1.1.0"));
  const auto pointer = read_launcher_pointer(install.root).value();
  // Being ready means that the pointer already names the new version while 1.0.0 is still the one
  // running; 1.0.0 becomes the version to fall back to.
  EXPECT_EQ(pointer.current, version("1.1.0"));
  EXPECT_EQ(pointer.previous, version("1.0.0"));
  const fs::path folder = version_folder(install.root, version("1.1.0"));
  // The whole folder is compared, so a leftover partial download would fail here along with a
  // wrong content.
  EXPECT_EQ(snapshot(folder), (std::map<std::string, std::string>{{"WebView2Loader.dll", kLoader},
                                                                     {"norvex-kaelis.exe", kProgram}}));
  // The old version stays to fall back to; the stub starts the new one next time.
  EXPECT_TRUE(fs::exists(version_folder(install.root, version("1.0.0")) / "norvex-kaelis.exe"));
  EXPECT_EQ(choose_launcher_version(install.root)->version, version("1.1.0"));

  // Checked again while it waits for the restart: nothing is fetched a second time.
  const auto fetched = server.targets().size();
  auto again = install.update(server);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->ready);
  // The two extra requests are launcher.json and its signature, which have to be read to learn
  // that the version on offer is the one already in place.
  EXPECT_EQ(server.targets().size(), fetched + 2);
}

// 1.1.0 is installed but never marks a start, so the fallback must stay 1.0.0, the version known
// to have run. The skipped 1.1.0 folder is removed.
TEST(LauncherUpdate, AHigherReleaseWhileOneWaitsForTheRestartReplacesIt) {
  Install install;
  {
    const test::FileServer server("/patches", published_files({}));
    ASSERT_TRUE(install.update(server));
  }
  Published higher;
  higher.version = "1.2.0";
  const test::FileServer server("/patches", published_files(higher));
  auto outcome = install.update(server);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->ready);
  const auto pointer = read_launcher_pointer(install.root).value();
  EXPECT_EQ(pointer.current, version("1.2.0"));
  EXPECT_EQ(pointer.previous, version("1.0.0"));
  EXPECT_FALSE(fs::exists(version_folder(install.root, version("1.1.0"))));
  EXPECT_TRUE(fs::exists(version_folder(install.root, version("1.0.0")) / "norvex-kaelis.exe"));
}

struct RefusalCase {
  const char* name;
  Published published;
  std::string_view refusal;
};

// Each row compares the whole install folder before and after one update. For the tampered program
// this also means that the intact WebView2Loader.dll from the same release may not be left behind.
TEST(LauncherUpdate, EachRefusalHasItsOwnTextAndChangesNothing) {
  Published tampered;
  // As long as the genuine content, so the size in the manifest still matches and only the hash
  // can tell them apart.
  tampered.served_program = "MZ the launcher 1.1.X";
  Published bad_signature;
  bad_signature.change_a_byte_after_signing = true;
  Published game_key;
  game_key.signer = &keys().game;
  Published older;
  // Below the running 1.0.0, and otherwise signed and unexpired.
  older.version = "0.9.0";
  Published expired;
  expired.expires = kNow - 1s;
  const std::vector<RefusalCase> cases = {
      {"a tampered file", tampered, kLauncherUpdateNotInstalled},
      {"a bad signature", bad_signature, kLauncherSignatureInvalid},
      {"a game key's signature", game_key, kLauncherSignedWithGameKey},
      {"an older version", older, kLauncherVersionOlder},
      {"an expired launcher.json", expired, kLauncherManifestExpired},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Install install;
    const auto before = snapshot(install.root);
    const test::FileServer server("/patches", published_files(c.published));
    auto outcome = install.update(server);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error(), StartsWith(std::string(c.refusal)));
    EXPECT_EQ(snapshot(install.root), before);
  }
  // The tampered file is named.
  Install install;
  const test::FileServer server("/patches", published_files(tampered));
  // The digest mismatch and the path come after the general refusal text, which the table above
  // has already checked.
  EXPECT_THAT(install.update(server).error(), HasSubstr(std::string(kDigestMismatch) + ": norvex-kaelis.exe"));
}

TEST(LauncherUpdate, ARolloutGroupOutsideItsWindowWaitsARequiredUpdateDoesNot) {
  // One group of two is due in a day: whichever group this install is in, with an id in the
  // later one its window is ahead.
  std::string late_id;
  // Tries ids counting up from zero until one falls into group 1. The group comes from
  // rollout_group itself, so the test does not depend on how ids are mapped.
  for (int i = 0; late_id.empty(); ++i) {
    const std::string id = fmt::format("{:032x}", i);
    if (rollout_group(id, 2) == 1) late_id = id;
  }
  Published staged;
  // Group 0 has been open for an hour; group 1 opens at kNow - 1h + 24h = kNow + 23h, the time
  // expected below.
  staged.rollout = LauncherRollout{kNow - 1h, 24, 2};
  {
    Install install;
    const auto before = snapshot(install.root);
    const test::FileServer server("/patches", published_files(staged));
    auto outcome = install.update(server, late_id);
    // Waiting is a successful outcome, not an error: the release was checked and is merely not due
    // for this install yet.
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->offer, LauncherOffer::Waiting);
    EXPECT_EQ(outcome->opens, kNow + 23h);
    EXPECT_FALSE(outcome->ready);
    EXPECT_EQ(snapshot(install.root), before);
    EXPECT_EQ(server.targets().size(), 2u);  // launcher.json and its signature, no file
  }
  Published required = staged;
  // The running 1.0.0 is below this minimum, so the same id that had to wait above gets the update
  // at once.
  required.minimum = "1.1.0";
  {
    Install install;
    const test::FileServer server("/patches", published_files(required));
    auto outcome = install.update(server, late_id);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->offer, LauncherOffer::Required);
    EXPECT_TRUE(outcome->ready);
    EXPECT_EQ(read_launcher_pointer(install.root)->current, version("1.1.0"));
  }
}

TEST(LauncherUpdate, NothingPublishedOrAnAbandonedReleaseLeavesTheLauncherAsItIs) {
  Published nothing;
  nothing.nothing = true;
  {
    Install install;
    const test::FileServer server("/patches", published_files(nothing));
    auto outcome = install.update(server);
    ASSERT_TRUE(outcome) << outcome.error();
    // A server without launcher.json is treated as having nothing new, so its 404 does not surface
    // as an error.
    EXPECT_EQ(outcome->offer, LauncherOffer::UpToDate);
  }
  {
    // 1.1.0 was installed, never marked its start and was abandoned: it is not taken again.
    Install install;
    const test::FileServer server("/patches", published_files({}));
    ASSERT_TRUE(install.update(server));
    // Each call stands for one start by the stub, with no mark_launcher_started in between. After
    // three of them the pointer has to be back at 1.0.0.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(choose_launcher_version(install.root));
    ASSERT_EQ(read_launcher_pointer(install.root)->current, version("1.0.0"));
    // Taken after the fallback, so the comparison covers the second update alone. The server still
    // offers 1.1.0, which is newer than the running version and must be passed over all the same.
    const auto before = snapshot(install.root);
    auto outcome = install.update(server);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->offer, LauncherOffer::UpToDate);
    EXPECT_EQ(snapshot(install.root), before);
  }
}

}  // namespace
}  // namespace nk
