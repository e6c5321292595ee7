#include "game/game_launch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "recorder.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

// A client folder whose name ends in a space (the working folder is the folder exactly as
// configured), holding stand-in programs that record how they were started.
class LaunchGame : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = dir_.str() + "/client ";
    fs::create_directories(logs());
    test::write_recorder(fs_path("bin64/Kaelis.exe"), log());
    test::write_recorder(fs_path("noexec.sh"), log());
    fs::permissions(fs_path("noexec.sh"), fs::perms(0644));
    test::write_file(fs_path("win/Kaelis.exe"), std::string("MZ\x90\x00\x03\x00\x00\x00", 8));
    test::write_recorder(dir_ / "other.exe", log());
    test::write_recorder(dir_ / "wine/wine", log());
  }

  fs::path fs_path(const std::string& relative) const { return fs::path(client_) / relative; }
  fs::path logs() const { return dir_ / "logs"; }
  fs::path log() const { return logs() / "log"; }

  Status launch(const std::string& game_exe) const {
    LauncherConfig config = default_launcher_config();
    config.client_dir = client_;
    config.game_exe = game_exe;
    return launch_game(config);
  }

  // The one start recorded since the last call.
  std::optional<test::Recording> take_recording() const {
    auto recordings = test::wait_for_recordings(log(), 1);
    fs::remove_all(logs());
    fs::create_directory(logs());
    if (recordings.size() != 1) return std::nullopt;
    return recordings[0];
  }

  test::TempDir dir_;
  std::string client_;
};

TEST_F(LaunchGame, StartsTheClientInTheClientFolderWithNoArguments) {
  const std::string path = (dir_ / "wine").string() + ":/usr/bin:/bin";
  test::ScopedEnv env("PATH", path.c_str());
  test::ScopedEnv mark("NK_TEST_MARK", "launcher environment");
  struct Case {
    const char* game_exe;
    std::vector<std::string> args;  // as the started program sees them
  };
  const Case cases[] = {
      {"bin64/Kaelis.exe", {}},
      {" \u00a0bin64/Kaelis.exe\t\u3000\n", {}},
      {"bin64\\Kaelis.exe", {}},
      {"./bin64//Kaelis.exe", {}},
      // A Windows client goes through Wine, with its full path.
      {"win/Kaelis.exe", {client_ + "/win/Kaelis.exe"}},
      {"win\\Kaelis.exe", {client_ + "/win/Kaelis.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game_exe);
    ASSERT_EQ(launch(c.game_exe), Status());
    const auto started = take_recording();
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->working_dir, client_);
    EXPECT_EQ(started->args, c.args);
    EXPECT_EQ(started->mark, "launcher environment");
    EXPECT_NE(started->parent, ::getpid());
    EXPECT_NE(started->session, ::getsid(0));
  }
  EXPECT_EQ(test::zombie_children(), std::vector<pid_t>());
}

TEST_F(LaunchGame, RefusesWithTheTextOfTheFirstFailingStep) {
  const std::string path = (dir_ / "wine").string() + ":/usr/bin:/bin";
  test::ScopedEnv env("PATH", path.c_str());
  struct Case {
    std::string game_exe;
    std::string expected;
  };
  const Case cases[] = {
      {"", std::string(kGameExeNotSet)},
      {" \t\u00a0\u2003\u3000 ", std::string(kGameExeNotSet)},
      {"../other.exe", "Недопустимый путь в manifest"},
      {"bin64/../../other.exe", "Недопустимый путь в manifest"},
      {"/bin/sh", "Недопустимый путь в manifest"},
      {"bin64\\etc\\Kaelis.exe", "Недопустимый путь в manifest"},
      // The system would stop at the NUL and start bin64/Kaelis.exe.
      {std::string("bin64/Kaelis.exe\0junk", 21), "Недопустимый путь в manifest"},
      // The text names the file it looked for.
      {"missing.exe", "Исполняемый файл игры не найден: " + client_ + "/missing.exe"},
      {"bin64/Kaelis.exe/more", "Исполняемый файл игры не найден: " + client_ + "/bin64/Kaelis.exe/more"},
      {"bin64", "Permission denied (os error 13)"},
      {"noexec.sh", "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game_exe);
    EXPECT_EQ(launch(c.game_exe), fail(c.expected));
  }
  EXPECT_TRUE(test::read_recordings(log()).empty());
  EXPECT_EQ(test::zombie_children(), std::vector<pid_t>());
}

TEST_F(LaunchGame, AWindowsClientNeedsWine) {
  test::ScopedEnv env("PATH", logs().c_str());  // a folder without any wine
  EXPECT_EQ(launch("win/Kaelis.exe"), fail(std::string(platform::kWineNotFound)));
  // A native client does not need it.
  ASSERT_EQ(launch("bin64/Kaelis.exe"), Status());
  const auto started = take_recording();
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->args, std::vector<std::string>());
}

}  // namespace
}  // namespace nk
