#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/version.hpp"
#include "support/run_process.hpp"

namespace nk {
namespace {

TEST(VersionCli, EveryProgramNamesItselfAndTheProjectVersion) {
  for (const std::string name : {"norvex-kaelis", "nk-bridge", "nk-manifest", "nk-devserver"}) {
    const std::string program = test::built_program(name);
    if (!std::filesystem::exists(program)) {
      ADD_FAILURE() << program << " is not built";
      continue;
    }
    // No display, no settings folder: the answer needs neither.
    const auto result = test::run_process({program, "--version"}, {{"DISPLAY", ""}, {"HOME", "/nonexistent"}});
    EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err;
    EXPECT_EQ(result.out, name + " " + std::string(kVersion) + "\n");
    EXPECT_EQ(result.err, "") << name;
  }
}

TEST(VersionCli, TheVersionIsTheProjectsOwn) {
  std::ifstream file(std::string(NK_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << file.rdbuf();
  std::smatch match;
  const std::string source = text.str();
  ASSERT_TRUE(std::regex_search(source, match, std::regex(R"(project\(\S+ VERSION ([0-9.]+))")));
  EXPECT_EQ(match[1].str(), kVersion);
  EXPECT_EQ(std::to_string(version_part(0)) + "." + std::to_string(version_part(1)) + "." +
                std::to_string(version_part(2)),
            kVersion);
}

TEST(VersionCli, OnlyTheLoneSwitchAsksForTheVersion) {
  const std::string manifest = test::built_program("nk-manifest");
  const auto result = test::run_process({manifest, "check", "--version"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace nk
