/*
 * Runs the built nk-bridge as a child process and checks what a caller sees: one JSON line on
 * stdout, and an exit status of 0 for ok, 1 for a command that fails and 2 for arguments it cannot
 * use. In the first test a temporary XDG_CONFIG_HOME keeps the settings apart from the user's own.
 */
#include <gtest/gtest.h>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

TEST(BridgeCli, AnswersOneJsonLineWithTheExitStatus) {
  test::TempDir dir;
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir.str()}, {"HOME", "/home/p"}};
  const std::string bridge = test::built_program("nk-bridge");

  auto result = test::run_process({bridge, "get_config"}, env);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.starts_with("{\"ok\":{\"apiBaseUrl\":\"https://")) << result.out;
  EXPECT_NE(result.out.find("\"clientDir\":\"/home/p/Games/NorvexKaelis\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "NorvexKaelisLauncher"));
  // Reading the settings creates their folder but no file; the file appears with save_config
  // below.
  EXPECT_FALSE(std::filesystem::exists(dir / "NorvexKaelisLauncher/config.json"));

  result = test::run_process({bridge, "nope", "{}"}, env);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "{\"err\":\"Command nope not found\"}\n");

  result = test::run_process(
      {bridge, "save_config",
       R"({"cfg":{"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":"e","gameExe":"f"}})"},
      env);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "{\"ok\":null}\n");
  EXPECT_EQ(test::read_file(dir / "NorvexKaelisLauncher/config.json").substr(0, 24), "{\n  \"apiBaseUrl\": \"a\",\n ");

  result = test::run_process({bridge, "pick_client_dir"}, env);
  EXPECT_EQ(result.exit_code, 1);
}

TEST(BridgeCli, RefusesItsOwnBadArgumentsWithUsage) {
  const std::string bridge = test::built_program("nk-bridge");
  // In order: no command, JSON that is an array, JSON that breaks off, and one argument too many.
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {bridge}, {bridge, "get_config", "[1]"}, {bridge, "get_config", "{"}, {bridge, "a", "{}", "x"}}) {
    const auto result = test::run_process(argv);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage"), std::string::npos);
  }
}

}  // namespace
}  // namespace nk
