// nk-manifest's signing commands (keygen, build --sign, sign, check --public-key) and
// nk-devserver's signed manifest, read back with the launcher's own check.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/manifest/manifest.hpp"
#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "core/json.hpp"
#include "core/utc_time.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "devserver_process.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

test::ProcessResult nk_manifest(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::built_program("nk-manifest")};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv);
}

std::chrono::sys_seconds now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

struct Stamp {
  std::uint64_t version;
  std::chrono::sys_seconds expires;
};

Stamp stamp_of(const fs::path& manifest) {
  const Json document = parse_json_strict(test::read_file(manifest)).value();
  return {document.at("version").get<std::uint64_t>(),
          parse_utc_timestamp(document.at("expires").get<std::string>()).value()};
}

// A key made by nk-manifest keygen: its file and the public key line it printed.
struct MadeKey {
  fs::path file;
  std::string public_key;
};

MadeKey keygen(const test::TempDir& dir, const std::string& name) {
  const fs::path file = dir / name;
  const auto made = nk_manifest({"keygen", file.string()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  std::string line = made.out;
  EXPECT_TRUE(line.ends_with("\n"));
  line.pop_back();
  return {file, line};
}

TEST(NkManifestKeygen, WritesAnOwnerOnlyKeyOnceAndPrintsItsPublicKey) {
  test::TempDir dir;
  const MadeKey key = keygen(dir, "operator.key");
  EXPECT_EQ(key.public_key.find('\n'), std::string::npos);
  ASSERT_TRUE(parse_manifest_key(key.public_key)) << key.public_key;
  struct stat info {};
  ASSERT_EQ(::stat(key.file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THAT(test::read_file(key.file), HasSubstr("-----BEGIN PRIVATE KEY-----"));

  // An existing key is never replaced: losing it would lock every player out.
  const std::string before = test::read_file(key.file);
  const auto again = nk_manifest({"keygen", key.file.string()});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(test::read_file(key.file), before);
  EXPECT_NE(keygen(dir, "other.key").public_key, key.public_key);
}

TEST(NkManifestSign, BuildSignsAndCheckAcceptsOnlyThePinnedKeyAndTheExactBytes) {
  test::TempDir dir;
  const MadeKey key = keygen(dir, "k");
  const MadeKey stranger = keygen(dir, "s");
  test::write_file(dir / "client/bin/game.exe", "game");
  const fs::path manifest = dir / "client/manifest.json";
  const auto started = now();
  const auto built = nk_manifest({"build", (dir / "client").string(), "-o", manifest.string(), "--sign",
                                  key.file.string(), "--expires", "2", "-q"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const Stamp stamp = stamp_of(manifest);
  EXPECT_GE(stamp.version, static_cast<std::uint64_t>(started.time_since_epoch().count()));
  EXPECT_GE(stamp.expires, started + 48h);
  EXPECT_LE(stamp.expires, now() + 48h);

  // The launcher's own check of the written bytes with the written signature.
  const std::string body = test::read_file(manifest);
  ManifestTrust trust{{parse_manifest_key(key.public_key).value()}, false, {}, now()};
  EXPECT_TRUE(check_manifest_signature("m", body, test::read_file(dir / "client/manifest.json.sig"), trust));
  ASSERT_TRUE(manifest_from_text(body));
  EXPECT_EQ(manifest_from_text(body)->files.size(), 1u) << "the manifest and its signature are not listed";

  const auto checked = nk_manifest({"check", (dir / "client").string(), manifest.string(), "--public-key", key.public_key, "-q"});
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_THAT(checked.out, HasSubstr("signature valid"));
  EXPECT_EQ(nk_manifest({"check", manifest.string(), "--public-key", key.public_key}).exit_code, 0);
  // Both keys of a rotation may be given; either one that signed is taken.
  EXPECT_EQ(nk_manifest({"check", manifest.string(), "--public-key", stranger.public_key + "," + key.public_key}).exit_code, 0);

  const auto foreign = nk_manifest({"check", manifest.string(), "--public-key", stranger.public_key});
  EXPECT_EQ(foreign.exit_code, 2);
  EXPECT_THAT(foreign.err, HasSubstr(kKeyNotPinned));

  std::string tampered = body;
  tampered[tampered.find("\"size\":4") + 7] = '5';
  test::write_file(manifest, tampered);
  const auto changed = nk_manifest({"check", manifest.string(), "--public-key", key.public_key});
  EXPECT_EQ(changed.exit_code, 2);
  EXPECT_THAT(changed.err, HasSubstr(kSignatureInvalid));

  fs::remove(dir / "client/manifest.json.sig");
  EXPECT_THAT(nk_manifest({"check", manifest.string(), "--public-key", key.public_key}).err, HasSubstr(kSignatureMissing));
}

TEST(NkManifestSign, ReSigningKeepsTheFilesAndTheVersionOnlyGrows) {
  test::TempDir dir;
  const MadeKey key = keygen(dir, "k");
  test::write_file(dir / "client/data.pak", "one");
  const fs::path manifest = dir / "manifest.json";
  // An unsigned manifest can be signed later.
  ASSERT_EQ(nk_manifest({"build", (dir / "client").string(), "-o", manifest.string(), "-q"}).exit_code, 0);
  const ManifestDoc files = manifest_from_text(test::read_file(manifest)).value();

  // The client changes after the build; re-signing does not look at it.
  test::write_file(dir / "client/data.pak", "two");
  std::uint64_t previous = 0;
  for (int round = 0; round < 3; ++round) {
    const auto signed_now = nk_manifest({"sign", manifest.string(), "--sign", key.file.string(), "--expires", "7"});
    ASSERT_EQ(signed_now.exit_code, 0) << signed_now.err;
    const Stamp stamp = stamp_of(manifest);
    EXPECT_GT(stamp.version, previous) << "round " << round;
    previous = stamp.version;
    EXPECT_EQ(to_json(manifest_from_text(test::read_file(manifest)).value()), to_json(files));
    EXPECT_EQ(nk_manifest({"check", manifest.string(), "--public-key", key.public_key}).exit_code, 0);
  }

  // A chosen version may jump ahead, never back below what was published.
  const std::string ahead = std::to_string(previous + 1000);
  ASSERT_EQ(nk_manifest({"sign", manifest.string(), "--sign", key.file.string(), "--version", ahead}).exit_code, 0);
  EXPECT_EQ(stamp_of(manifest).version, previous + 1000);
  const auto back = nk_manifest({"sign", manifest.string(), "--sign", key.file.string(), "--version", "5"});
  EXPECT_EQ(back.exit_code, 2);
  EXPECT_EQ(stamp_of(manifest).version, previous + 1000);
  // A rebuild into the same file continues above it too.
  ASSERT_EQ(nk_manifest({"build", (dir / "client").string(), "-o", manifest.string(), "--sign", key.file.string(), "-q"})
                .exit_code,
            0);
  EXPECT_GT(stamp_of(manifest).version, previous + 1000);
}

TEST(NkManifestSign, RefusesOptionsThatCannotWork) {
  test::TempDir dir;
  const MadeKey key = keygen(dir, "k");
  test::write_file(dir / "client/a", "a");
  const std::string client = (dir / "client").string();
  const std::vector<std::vector<std::string>> wrong = {
      {"build", client, "--sign", key.file.string()},                       // nowhere to put the signature
      {"build", client, "-o", (dir / "m").string(), "--expires", "3"},      // an expiry without a signature
      {"build", client, "-o", (dir / "m").string(), "--sign", key.file.string(), "--expires", "0"},
      {"sign", (dir / "m").string()},                                        // no key
      {"check", (dir / "m").string()},                                       // neither a folder nor a key
      {"check", (dir / "m").string(), "--public-key", "ed25519:nope"},
      {"sign", (dir / "m").string(), "--sign", (dir / "missing.key").string()},
  };
  for (const auto& args : wrong) {
    const auto result = nk_manifest(args);
    EXPECT_EQ(result.exit_code, 2) << args[0] << " " << args.back();
  }
  EXPECT_FALSE(fs::exists(dir / "m"));
  EXPECT_FALSE(fs::exists(dir / "m.sig"));
}

TEST(DevServerSigning, ServesASignedManifestAndItsSignatureWithSign) {
  test::TempDir dir;
  const MadeKey key = keygen(dir, "dev.key");
  test::write_file(dir / "client/bin/game.exe", "game");
  test::DevServerProcess server({"--client", (dir / "client").string(), "--sign", key.file.string()});
  ManifestTrust trust{{parse_manifest_key(key.public_key).value()}, true, dir / "state/versions.json", now()};
  auto manifest = fetch_manifest(server.url() + "/patches/manifest.json", platform::http::options_with_time_limit(5000ms), trust);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->files.size(), 1u);

  test::DevServerProcess unsigned_server({"--client", (dir / "client").string()});
  EXPECT_EQ(fetch_manifest(unsigned_server.url() + "/patches/manifest.json", platform::http::options_with_time_limit(5000ms), trust)
                .error(),
            kSignatureMissing);
}

}  // namespace
}  // namespace nk
