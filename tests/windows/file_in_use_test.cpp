// A client file that the game holds open while the player checks or repairs: the check marks
// that entry and goes on, a run names the file and what to close, and a failed replacement
// leaves no backup behind however often it is tried.
#include <windows.h>

#include <gtest/gtest.h>

#include "client/client_runs.hpp"
#include "client/verifier.hpp"
#include "platform/win/handle.hpp"
#include "support/published_files.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the launcher says when the system cannot name the holder, as under Wine.
constexpr const char* kHeldText = "Файл data/held.pak занят другой программой (возможно, игрой). Закройте игру и повторите";

TransferOptions quick() {
  TransferOptions options;
  options.manifest = platform::http::options_with_time_limit(5000ms);
  options.files = platform::http::options_with_time_limit(5000ms);
  return options;
}

// The file opened as a game opens its data: `share` says what others may still do.
platform::win::Handle hold(const fs::path& file, DWORD share) {
  return platform::win::Handle(
      ::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::size_t files_under(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

class FileInUse : public ::testing::Test {
 protected:
  test::TempDir client_;
  test::TempDir state_;
  test::ScopedEnv state_home_{"XDG_STATE_HOME", state_.str().c_str()};
  test::PublishedFiles server_{{{"a.pak", "new a"}, {"data/held.pak", "new held"}, {"z.pak", "new z"}}};
  LauncherConfig cfg_ = server_.config(client_);

  void SetUp() override {
    fs::create_directories(client_ / "data");
    test::write_file(client_ / "data/held.pak", "old held");
  }
};

TEST_F(FileInUse, HeldWithoutSharingTheCheckMarksTheEntryAndARunNamesIt) {
  const auto game = hold(client_ / "data/held.pak", 0);
  ASSERT_TRUE(game.valid());

  const auto report = verify_client(cfg_);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->in_use, 1u);
  EXPECT_EQ(report->in_use_text, kHeldText);
  EXPECT_EQ(report->missing, 2u);
  EXPECT_EQ(report->total_files, 3u);

  // The entries before it are installed, as for any failing entry; nothing is backed up.
  EXPECT_EQ(repair_client(cfg_, quick()).error(), kHeldText);
  EXPECT_EQ(test::read_file(client_ / "a.pak"), "new a");
  EXPECT_EQ(files_under(client_ / "_backup_before_update"), 0u);
}

TEST_F(FileInUse, AReplacementThatFailsLeavesNoBackupAndSucceedsOnceTheGameIsClosed) {
  {
    // The game lets others read, not replace: the check sees the change, the swap fails.
    const auto game = hold(client_ / "data/held.pak", FILE_SHARE_READ);
    ASSERT_TRUE(game.valid());
    const auto report = verify_client(cfg_);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->modified, 1u);
    EXPECT_EQ(report->in_use, 0u);
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(update_client(cfg_, quick()).error(), kHeldText) << attempt;
      EXPECT_EQ(files_under(client_ / "_backup_before_update"), 0u) << attempt;
      EXPECT_EQ(test::read_file(client_ / "data/held.pak"), "old held");
    }
  }
  EXPECT_EQ(repair_client(cfg_, quick()).value(), "Починено / обновлено файлов: 1");
  EXPECT_EQ(test::read_file(client_ / "data/held.pak"), "new held");
  EXPECT_EQ(files_under(client_ / "_backup_before_update"), 1u);
}

}  // namespace
}  // namespace nk
