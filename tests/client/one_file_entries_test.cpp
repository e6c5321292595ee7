// Manifest entries that Windows takes for one file, and names it cannot hold, through the
// launcher's runs against a patch server on loopback (the same suite runs on Linux and Wine).
#include <gtest/gtest.h>

#include "client/verifier.hpp"
#include "client/client_runs.hpp"
#include "core/json.hpp"
#include "platform/sha256.hpp"
#include "platform/user_dirs.hpp"
#include "support/published_files.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using PatchServer = test::PublishedFiles;

TransferOptions quick() {
  TransferOptions options;
  options.manifest = platform::http::options_with_time_limit(5000ms);
  options.files = platform::http::options_with_time_limit(5000ms);
  return options;
}

TEST(OneFileEntries, TheFirstInManifestOrderIsTheFileAndRepairsLeaveItAlone) {
  test::TempDir client;
  test::TempDir state;
  test::ScopedEnv state_home("XDG_STATE_HOME", state.str().c_str());
  // Each pair: what Windows opens as one file (case under Unicode folding, trailing dots).
  const PatchServer server({{"Data/x", "first x"}, {"data/X", "second x"},
                            {"README.TXT", "first readme"}, {"readme.txt", "second readme"},
                            {"Ёж.txt", "first hedgehog"}, {"ёЖ.txt", "second hedgehog"},
                            {"a", "first a"}, {"a.", "second a"}});
  const LauncherConfig cfg = server.config(client);
  EXPECT_EQ(download_missing_files(cfg, quick()).value(), "Скачано новых файлов: 4");
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"Data/x", "first x"}, {"README.TXT", "first readme"}, {"Ёж.txt", "first hedgehog"}, {"a", "first a"}}) {
    EXPECT_EQ(test::read_file(client.path() / fs::path(std::u8string(path.begin(), path.end()))), content) << path;
  }
  for (int run = 0; run < 2; ++run) {
    const auto report = verify_client(cfg);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->missing, 0u);
    EXPECT_EQ(report->modified, 0u);
    EXPECT_EQ(repair_client(cfg, quick()).value(), "Починено / обновлено файлов: 0");
  }
  EXPECT_FALSE(fs::exists(client / "_backup_before_update"));
}

TEST(OneFileEntries, ANameWindowsCannotHoldIsRefusedThereByName) {
  test::TempDir client;
  test::TempDir state;
  test::ScopedEnv state_home("XDG_STATE_HOME", state.str().c_str());
  const PatchServer server({{"ok.txt", "ok"}, {"data/con.pak", "device"}});
  const LauncherConfig cfg = server.config(client);
  if (platform::kPathSeparator == '\\') {
    const auto report = verify_client(cfg);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "Недопустимый путь в manifest: data/con.pak");
    EXPECT_EQ(download_missing_files(cfg, quick()).error(), "Недопустимый путь в manifest: data/con.pak");
  } else {
    // Another system holds the name; only publishing it is refused (nk-manifest build).
    EXPECT_EQ(download_missing_files(cfg, quick()).value(), "Скачано новых файлов: 2");
  }
}

}  // namespace
}  // namespace nk
