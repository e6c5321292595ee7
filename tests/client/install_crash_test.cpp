// The install promise under a crash: nk-bridge is killed (SIGKILL, injected by strace) at the
// moment it writes the temporary file, flushes it, renames it into place, or flushes the
// renames. Afterwards the target holds the old content or the new one, never a mix, and a new
// run completes.
#include <gtest/gtest.h>

#include "platform/sha256.hpp"
#include "host/command_table.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

bool have_strace() { return test::run_process({"strace", "-V"}).exit_code == 0; }

std::string big_content(char seed) {
  std::string content(3 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(seed + (i * 7) % 13);
  return content;
}

TEST(InstallCrash, TheTargetIsOldOrNewAfterAKillAtEachStep) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
  const std::string bridge = test::built_program("nk-bridge");
  ASSERT_TRUE(fs::exists(bridge)) << "build nk-bridge first";

  const std::string old_content = big_content('a');
  const std::string new_content = big_content('n');
  test::TestHttpServer server;
  server.routes().Get("/patches/manifest.json", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(dump_compact(Json{{"files", {{{"path", "data/big.pak"}, {"sha256", platform::sha256_hex(new_content)}}}}}),
                         "application/json");
  });
  server.serve_files("/patches", {{"data/big.pak", new_content}});
  server.start();

  struct Case {
    std::string command;
    bool target_present;
    std::string inject;  // strace -e inject=... ; the kill comes on entry, before the call runs
    bool renamed;        // the kill comes after the new content took the target's place
  };
  const std::vector<Case> cases = {
      {"repair_client", true, "write:signal=SIGKILL:when=3", false},
      {"repair_client", true, "write:signal=SIGKILL:when=12", false},
      {"repair_client", true, "syncfs:signal=SIGKILL", false},
      {"repair_client", true, "rename,renameat,renameat2:signal=SIGKILL", false},
      {"repair_client", true, "syncfs:signal=SIGKILL:when=2", true},
      {"download_missing_files", false, "write:signal=SIGKILL:when=3", false},
      {"download_missing_files", false, "write:signal=SIGKILL:when=12", false},
      {"download_missing_files", false, "syncfs:signal=SIGKILL", false},
      {"download_missing_files", false, "rename,renameat,renameat2:signal=SIGKILL", false},
      {"download_missing_files", false, "syncfs:signal=SIGKILL:when=2", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " killed at " + c.inject);
    test::TempDir dir;
    const fs::path target = dir / "data/big.pak";
    if (c.target_present) write_file(target, old_content);
    LauncherConfig cfg = default_launcher_config();
    cfg.client_dir = dir.str();
    cfg.manifest_url = server.url("/patches/manifest.json");
    cfg.patch_base_url = server.url("/patches");
    const Json args = {{"cfg", to_json(cfg)}};

    const auto killed = test::run_process(
        {"strace", "-f", "-o", "/dev/null", "-e", "inject=" + c.inject, bridge, c.command, dump_compact(args)});
    EXPECT_EQ(killed.out, "") << "the run was not killed: " << killed.err;
    if (c.renamed) {
      EXPECT_TRUE(read_file(target) == new_content) << "torn target";
    } else if (c.target_present) {
      EXPECT_TRUE(read_file(target) == old_content) << "torn target";
    } else {
      EXPECT_FALSE(fs::exists(target)) << "a target appeared before its rename";
    }

    const auto again = test::run_process({bridge, c.command, dump_compact(args)});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_TRUE(read_file(target) == new_content) << "the second run did not install the file";
  }
}

}  // namespace
}  // namespace nk
