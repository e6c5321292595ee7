/*
 * Runs the built nk-bridge with open_log_dir as a separate process and checks its one-line JSON
 * answer, first where the log's folder can be made and then where it cannot.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/recorder.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

// The log's folder is shown like the client folder: created when absent, then handed to the
// file manager as its only argument.
TEST(OpenLogDir, CreatesTheStateFolderAndShowsItInTheFileManager) {
  test::TempDir dir;
  test::write_recorder(dir / "bin/xdg-open", dir / "log");
  // The recorder's folder comes first, so the script is found before an installed xdg-open.
  const std::string path = dir.str() + "/bin:/usr/bin:/bin";
  const fs::path folder = dir / "state/NorvexKaelisLauncher";
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "absent folder" : "existing folder");
    const auto result = test::run_process({test::built_program("nk-bridge"), "open_log_dir"},
                                          {{"PATH", path}, {"XDG_STATE_HOME", (dir / "state").string()}});
    EXPECT_EQ(result.out, "{\"ok\":null}\n");
    EXPECT_TRUE(fs::is_directory(folder));
    // Both runs share the log path, so the second waits for two recordings; the script may still
    // be writing when the bridge has answered.
    const auto recordings = test::wait_for_recordings(dir / "log", static_cast<std::size_t>(run + 1));
    ASSERT_EQ(recordings.size(), static_cast<std::size_t>(run + 1));
    EXPECT_EQ(recordings.back().args, std::vector<std::string>{folder.string()});
  }
}

TEST(OpenLogDir, ReportsAStateFolderThatCannotBeCreated) {
  test::TempDir dir;
  // A plain file in the parent's place makes creating the folder below it fail with ENOTDIR, which
  // is 20 on Linux.
  test::write_file(dir / "state", "a file, not a folder");
  const auto result = test::run_process({test::built_program("nk-bridge"), "open_log_dir"},
                                        {{"XDG_STATE_HOME", (dir / "state").string()}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "{\"err\":\"Not a directory (os error 20)\"}\n");
}

}  // namespace
}  // namespace nk
