// The whole road of a client from the operator to the player: nk-manifest publishes a folder,
// nk-devserver serves it, the launcher's commands (through nk-bridge) download it into an empty
// folder, verify it and start its game.
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "devserver_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::DevServerProcess;

const fs::path kDemoClient = fs::path(NK_BIN_DIR).parent_path() / "demo-client";

// Each test gets its own temporary root holding the folder to publish and an empty client folder.
// The helpers run the built programs as child processes, so the tests judge them by their output,
// exit codes and the files they leave.
class ClientFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(kDemoClient / "bin64/Kaelis.exe")) << "build the demo_client target";
    // The demo client, plus a name that must travel percent-encoded.
    fs::copy(kDemoClient, published_, fs::copy_options::recursive);
    // Cyrillic letters and spaces cannot stand raw in a URL, and 70000 bytes make the content
    // longer than 64 KiB.
    test::write_file(published_ / "data/Звуки мира/шаг 1.bnk", std::string(70000, 's'));
    fs::create_directories(client_);
  }

  // The launcher's environment: its own settings folder and no display, so the demo game writes
  // its marker and exits without opening a window.
  std::map<std::string, std::string> env() const {
    return {{"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"HOME", root_.str()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }

  Json cfg(const std::string& url) const {
    return Json{{"apiBaseUrl", url + "/api"},
                {"manifestUrl", url + "/patches/manifest.json"},
                {"patchBaseUrl", url + "/patches"},
                {"serverName", "Norvex Kaelis"},
                {"clientDir", client_.string()},
                {"gameExe", "bin64/Kaelis.exe"}};
  }

  // One launcher command; its {"ok":..} or {"err":..} line.
  Json bridge(const std::string& command, const Json& config) const {
    // The exit code is not looked at: an {"err":..} answer is as valid here as an {"ok":..} one,
    // and the caller decides which it wants. Output that is not JSON records a failure and yields
    // an empty Json.
    const auto result =
        test::run_process({test::built_program("nk-bridge"), command, dump_compact(Json{{"cfg", config}})}, env());
    auto parsed = parse_json_strict(result.out);
    EXPECT_TRUE(parsed) << command << ": " << result.out << result.err;
    return parsed ? *parsed : Json();
  }

  test::ProcessResult nk_manifest(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {test::built_program("nk-manifest")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_process(argv);
  }

  // root_ comes first because the two paths below are initialised from it.
  test::TempDir root_;
  fs::path published_ = root_ / "published";
  fs::path client_ = root_ / "client";
};

TEST_F(ClientFlow, PublishedClientDownloadsVerifiesAndStartsItsGame) {
  const std::string manifest_file = (root_ / "manifest.json").string();
  const auto built = nk_manifest({"build", published_.string(), "-o", manifest_file, "-q"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  DevServerProcess server({"--client", published_.string()});
  httplib::Client http(server.url());
  const auto served = http.Get("/patches/manifest.json");
  ASSERT_TRUE(served);
  // The server must publish byte for byte what nk-manifest built from the same folder; total,
  // taken from this manifest, is then the yardstick for the counts below.
  EXPECT_EQ(served->body, test::read_file(manifest_file));
  const auto manifest = parse_json_strict(served->body);
  ASSERT_TRUE(manifest);
  const std::size_t total = (*manifest)["files"].size();
  const Json config = cfg(server.url());

  Json answer = bridge("verify_client", config);
  ASSERT_TRUE(answer.contains("ok")) << answer;
  // The client folder is still empty, so every listed file counts as missing.
  EXPECT_EQ(answer["ok"]["missing"], total);

  answer = bridge("download_missing_files", config);
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"], "Скачано новых файлов: " + std::to_string(total));

  answer = bridge("verify_client", config);
  ASSERT_TRUE(answer.contains("ok")) << answer;
  // Comparing the whole object also catches a field that was added or dropped, which checks of
  // single counts would miss.
  EXPECT_EQ(answer["ok"], Json({{"totalFiles", total},
                                {"missing", 0},
                                {"modified", 0},
                                {"ok", total},
                                {"bytesToDownload", 0},
                                {"message", nullptr}}));
  // nk-manifest takes the manifest from a URL or from a file, and both must judge the installed
  // folder the same way.
  const std::vector<std::string> manifest_sources = {server.url() + "/patches/manifest.json", manifest_file};
  for (const std::string& manifest_source : manifest_sources) {
    const auto checked = nk_manifest({"check", client_.string(), manifest_source, "-q"});
    EXPECT_EQ(checked.exit_code, 0) << manifest_source << "\n" << checked.out << checked.err;
  }
  EXPECT_EQ(test::read_file(client_ / "data/Звуки мира/шаг 1.bnk"), std::string(70000, 's'));

  // Only the file published as executable is installed executable.
  EXPECT_NE(fs::status(client_ / "bin64/Kaelis.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(client_ / "data/textures/terrain.pak").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  // The installed game starts in the client folder.
  answer = bridge("launch_game", config);
  EXPECT_EQ(answer, Json({{"ok", nullptr}}));
  const fs::path marker = client_ / "demo-game-ran.txt";
  // The command can answer before the game has written its marker. The closing newline tells a
  // finished file from one that exists but is still being written.
  auto marker_written = [&] { return fs::exists(marker) && test::read_file(marker).ends_with("\n"); };
  // Polls up to 100 times, 100 ms apart, so the game has about 10 s.
  for (int i = 0; i < 100 && !marker_written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(marker_written()) << "the demo game did not run";
  EXPECT_EQ(test::read_file(marker), client_.string() + "\n");
}

TEST_F(ClientFlow, WrongBytesFromTheServerAreRefusedAndRepairedLater) {
  ASSERT_EQ(nk_manifest({"build", published_.string(), "-q"}).exit_code, 0);
  {
    // The block ends this server before the next one starts, so the repair below can only draw on
    // the second.
    DevServerProcess failing({"--client", published_.string(), "--fail-file", "data/sounds/ambient.bnk"});
    const Json answer = bridge("download_missing_files", cfg(failing.url()));
    // The run names the file that failed its digest check.
    EXPECT_EQ(answer, Json({{"err", "SHA256 не совпал после загрузки: data/sounds/ambient.bnk"}}));
    // A file that fails its digest must not appear under its final name, where the game could load
    // it.
    EXPECT_FALSE(fs::exists(client_ / "data/sounds/ambient.bnk"));
    const auto checked = nk_manifest({"check", client_.string(), failing.url() + "/patches/manifest.json", "-q"});
    EXPECT_EQ(checked.exit_code, 1);
    EXPECT_NE(checked.out.find("missing  data/sounds/ambient.bnk\n"), std::string::npos) << checked.out;
  }
  DevServerProcess server({"--client", published_.string()});
  // The folder now lacks the sound file and has a rewritten client.ini, so one repair meets both a
  // missing file and a changed one.
  test::write_file(client_ / "config/client.ini", "changed by the player");
  Json answer = bridge("repair_client", cfg(server.url()));
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const auto checked = nk_manifest({"check", client_.string(), server.url() + "/patches/manifest.json", "-q"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
}

TEST(DemoGame, ShowsItsWindowAndClosesByItselfWhenAsked) {
  test::TempDir cwd;
  // xvfb-run -a picks a free display number for a virtual X server. timeout ends a game that hangs
  // after 30 s and exits with 124, which fails the check below.
  const auto result = test::run_process(
      {"timeout", "30", "xvfb-run", "-a", (kDemoClient / "bin64/Kaelis.exe").string()},
      {{"NK_DEMO_GAME_EXIT_AFTER_MS", "300"}}, cwd.str());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(test::read_file(cwd / "demo-game-ran.txt"), cwd.str() + "\n");
}

}  // namespace
}  // namespace nk
