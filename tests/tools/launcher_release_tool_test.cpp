// nk-manifest launcher-release: what it publishes is what the launcher's own check takes with
// the launcher's key, and what it refuses to publish.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/manifest/manifest_keys.hpp"
#include "platform/sha256.hpp"
#include "self_update/launcher_release_check.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

test::ProcessResult nk_manifest(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::built_program("nk-manifest")};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv);
}

platform::Ed25519PublicKey keygen(const fs::path& file) {
  const auto made = nk_manifest({"keygen", file.string()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return parse_manifest_key(made.out.substr(0, made.out.find('\n'))).value();
}

struct Published {
  test::TempDir dir;
  fs::path launcher_key = dir / "launcher.key";
  fs::path game_key = dir / "game.key";
  platform::Ed25519PublicKey launcher_public = keygen(launcher_key);
  platform::Ed25519PublicKey game_public = keygen(game_key);
  fs::path patches = dir / "patches";

  fs::path release_folder(std::string_view version) {
    const fs::path folder = patches / "launcher" / std::string(version);
    fs::create_directories(folder);
    test::write_file(folder / "norvex-kaelis.exe", "MZ launcher " + std::string(version));
    test::write_file(folder / "WebView2Loader.dll", "MZ loader");
    return folder;
  }

  Result<LauncherRelease> check(std::string_view running = "1.0.0") {
    LauncherTrust trust;
    trust.keys = {launcher_public};
    trust.game_keys = {game_public};
    trust.running = parse_launcher_version(running).value();
    trust.keep_versions = false;
    trust.now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return check_launcher_release("https://h/patches/launcher.json", test::read_file(patches / "launcher.json"),
                                  test::read_file(patches / "launcher.json.sig"), trust);
  }
};

TEST(NkManifestLauncherRelease, PublishesWhatTheLauncherTakesWithItsOwnKeyOnly) {
  Published p;
  const fs::path folder = p.release_folder("1.2.0");
  const auto run = nk_manifest({"launcher-release", folder.string(), "--sign", p.launcher_key.string(), "--minimum",
                                "1.1.0", "--rollout", "2027-01-15T18:00:00Z,6,4", "--expires", "10"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto release = p.check();
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version.text(), "1.2.0");
  EXPECT_EQ(release->minimum->text(), "1.1.0");
  EXPECT_EQ(release->rollout->groups, 4u);
  EXPECT_EQ(release->rollout->interval_hours, 6u);
  ASSERT_EQ(release->files.size(), 2u);
  EXPECT_EQ(release->files[1].path, "norvex-kaelis.exe");
  EXPECT_EQ(release->files[1].sha256.text(), platform::sha256_hex("MZ launcher 1.2.0"));
  EXPECT_EQ(release->files[1].size, std::string("MZ launcher 1.2.0").size());

  // Signed with the game manifest's key instead: published, but the launcher refuses it.
  ASSERT_EQ(nk_manifest({"launcher-release", folder.string(), "--sign", p.game_key.string()}).exit_code, 0);
  auto refused = p.check();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr(std::string(kLauncherSignedWithGameKey)));
}

TEST(NkManifestLauncherRelease, RefusesWhatLaunchersCouldNotUse) {
  Published p;
  const fs::path newer = p.release_folder("1.3.0");
  ASSERT_EQ(nk_manifest({"launcher-release", newer.string(), "--sign", p.launcher_key.string()}).exit_code, 0);
  const std::string published = test::read_file(p.patches / "launcher.json");

  const fs::path older = p.release_folder("1.2.0");
  const fs::path misplaced = p.dir / "somewhere" / "1.4.0";
  fs::create_directories(misplaced);
  test::write_file(misplaced / "norvex-kaelis.exe", "MZ");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"launcher-release", older.string(), "--sign", p.launcher_key.string()}, "publishes 1.3.0 already"},
      {{"launcher-release", misplaced.string(), "--sign", p.launcher_key.string()}, "<patches>/launcher/<version>"},
      {{"launcher-release", newer.string()}, "needs --sign"},
      {{"launcher-release", newer.string(), "--sign", p.launcher_key.string(), "--minimum", "1.4.0"},
       "above the release's version"},
      {{"launcher-release", newer.string(), "--sign", p.launcher_key.string(), "--rollout", "now,0,4"}, "--rollout"},
      {{"launcher-release", newer.string(), "--sign", p.launcher_key.string(), "--minimum", "1.x"},
       "not a launcher version"},
  };
  for (const auto& [args, why] : cases) {
    SCOPED_TRACE(args[1] + " " + why);
    const auto run = nk_manifest(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr(why));
  }
  EXPECT_EQ(test::read_file(p.patches / "launcher.json"), published);
}

}  // namespace
}  // namespace nk
