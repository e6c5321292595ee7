/*
 * Checks how programs are started and found, and how the client folder is shown in the file
 * manager. The recorder script plays the started program and leaves a file per start, which the
 * tests wait for because a detached start does not wait for the program to finish. PATH,
 * environment and current folder belong to the whole test process, so a test that changes one must
 * leave the old value behind for the next.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/folder_opener.hpp"
#include "recorder.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

TEST(SpawnDetached, StartsTheProgramAsGivenAndForgetsIt) {
  test::TempDir dir;
  fs::create_directory(dir / "work dir");
  test::write_recorder(dir / "recorder", dir / "log");
  // The mark is set in this process, so finding it in the recording shows that the program
  // inherits the environment.
  test::ScopedEnv mark("NK_TEST_MARK", "from the launcher");

  // Arguments reach the program as they are, with no shell in between.
  const std::vector<std::string> args = {"two words", "$(touch injected)", "*", ""};
  ASSERT_EQ(platform::spawn_detached((dir / "recorder").string(), args, (dir / "work dir").string()),
            Status());
  const auto recordings = test::wait_for_recordings(dir / "log", 1);
  ASSERT_EQ(recordings.size(), 1u);
  const auto& r = recordings[0];
  EXPECT_EQ(r.working_dir, (dir / "work dir").string());
  EXPECT_EQ(r.args, args);
  EXPECT_EQ(r.mark, "from the launcher");
  // A shell would have run the second argument in the program's working folder and left this file
  // there.
  EXPECT_FALSE(fs::exists(dir / "work dir/injected"));
  // Not our child, and not in our session: it neither lingers as our zombie nor ends with us.
  EXPECT_NE(r.parent, ::getpid());
  EXPECT_NE(r.session, ::getsid(0));
  EXPECT_EQ(test::zombie_children(), std::vector<pid_t>());
}

// Although the program is detached, a failed exec or change of folder has to come back to the
// caller as the system's own error text.
TEST(SpawnDetached, ReportsWhyTheProgramCouldNotStart) {
  test::TempDir dir;
  test::write_file(dir / "plain.txt", "not a program\n");
  test::write_file(dir / "garbage", "\x01\x02\x03\x04 not a program");
  // With the execute bit set, this file gets as far as exec and fails with ENOEXEC; plain.txt
  // lacks the bit and stops at EACCES.
  fs::permissions(dir / "garbage", fs::perms(0755));
  test::write_recorder(dir / "recorder", dir / "log");
  struct Case {
    std::string program;
    std::optional<std::string> working_dir;
    const char* expected;
  };
  const Case cases[] = {
      {(dir / "missing").string(), std::nullopt, "No such file or directory (os error 2)"},
      {dir.str(), std::nullopt, "Permission denied (os error 13)"},
      {(dir / "plain.txt").string(), std::nullopt, "Permission denied (os error 13)"},
      {(dir / "garbage").string(), std::nullopt, "Exec format error (os error 8)"},
      {(dir / "recorder").string(), (dir / "missing").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(platform::spawn_detached(c.program, {}, c.working_dir), fail(c.expected));
  }
  // The recorder with a missing working folder must not have run in some other folder instead.
  EXPECT_TRUE(test::read_recordings(dir / "log").empty());
  EXPECT_EQ(test::zombie_children(), std::vector<pid_t>());
}

TEST(SpawnDetached, ResolvesARelativeProgramFromTheLauncherNotTheNewWorkingFolder) {
  test::TempDir dir;
  fs::create_directories(dir / "client/bin");
  test::write_recorder(dir / "client/bin/game", dir / "log");
  const auto old_cwd = fs::current_path();
  fs::current_path(dir.path());
  // Looked up after the change to "client", the program would be "client/client/bin/game", which
  // does not exist.
  const Status started = platform::spawn_detached("client/bin/game", {}, "client");
  // Put back before the first ASSERT, which leaves the test at once when it fails.
  fs::current_path(old_cwd);
  ASSERT_EQ(started, Status());
  const auto recordings = test::wait_for_recordings(dir / "log", 1);
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].working_dir, (dir / "client").string());
}

TEST(FindInPath, TakesTheFirstExecutableFileAlongThePath) {
  test::TempDir dir;
  fs::create_directories(dir / "a/tool");  // a folder is no program
  test::write_file(dir / "b/tool", "#!/bin/sh\n");  // not executable
  test::write_recorder(dir / "c/tool", dir / "log");
  test::write_recorder(dir / "d/tool", dir / "log");
  // In order: a holds a folder, b a file without the execute bit, then comes an empty entry, then
  // c with the expected hit. The copy in d shows that the first match wins.
  const std::string path = dir.str() + "/a:" + dir.str() + "/b::" + dir.str() + "/c:" + dir.str() + "/d";
  test::ScopedEnv env("PATH", path.c_str());
  EXPECT_EQ(platform::find_in_path("tool"), std::optional<std::string>(dir.str() + "/c/tool"));
  EXPECT_EQ(platform::find_in_path("other"), std::nullopt);
}

TEST(OpenClientDir, StartsTheFileManagerWithTheFolderAsItsOnlyArgument) {
  test::TempDir dir;
  fs::create_directories(dir / "My Games/Norvex Kaelis");
  test::write_file(dir / "file", "");
  test::write_recorder(dir / "bin/xdg-open", dir / "log");
  const std::string path = dir.str() + "/bin:/usr/bin:/bin";
  test::ScopedEnv env("PATH", path.c_str());

  // An empty path, an absent one and a plain file get the same refusal.
  for (const std::string& missing : {std::string(), dir.str() + "/missing", dir.str() + "/file"}) {
    EXPECT_EQ(open_client_dir(missing), fail(std::string(kFolderMissing)));
  }
  const std::string client_dir = dir.str() + "/My Games/Norvex Kaelis/";
  ASSERT_EQ(open_client_dir(client_dir), Status());
  const auto recordings = test::wait_for_recordings(dir / "log", 1);
  ASSERT_EQ(recordings.size(), 1u);  // the refused folders started nothing
  EXPECT_EQ(recordings[0].args, std::vector<std::string>{client_dir});
  EXPECT_EQ(test::zombie_children(), std::vector<pid_t>());
}

TEST(OpenClientDir, NeverHandsTheFileManagerAFolderThatReadsAsAnOption) {
  test::TempDir dir;
  fs::create_directories(dir / "games/-client");
  test::write_recorder(dir / "bin/xdg-open", dir / "log");
  const std::string path = dir.str() + "/bin:/usr/bin:/bin";
  test::ScopedEnv env("PATH", path.c_str());
  const fs::path previous = fs::current_path();
  fs::current_path(dir / "games");
  // Relative on purpose: an absolute path starts with a slash and cannot look like an option. The
  // expected "./-client" names the same folder.
  const Status opened = open_client_dir("-client");
  fs::current_path(previous);
  ASSERT_EQ(opened, Status());
  const auto recordings = test::wait_for_recordings(dir / "log", 1);
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0].args, std::vector<std::string>{"./-client"});
}

TEST(OpenClientDir, ReportsAMissingFileManager) {
  test::TempDir dir;
  fs::create_directory(dir / "empty");
  // The folder to show exists, so the error comes from looking for the file manager in an empty
  // PATH folder.
  test::ScopedEnv env("PATH", (dir / "empty").c_str());
  EXPECT_EQ(open_client_dir(dir.str()), fail("No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace nk
