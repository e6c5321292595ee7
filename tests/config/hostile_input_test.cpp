#include <gtest/gtest.h>

#include <random>

#include "config/launcher_config.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"

namespace nk {
namespace {

const std::string kValid =
    R"({"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":"e",)"
    R"("gameExe":"f","lastLogin":null,"notifyUpdateAvailable":true,"checkClientOnStartup":false,)"
    R"("autoDownloadUpdates":false})";

// Seeded byte mutations of a valid settings text: every outcome must be a record or a failure
// text, never a crash, and a text that reads must write back to an equal record.
TEST(HostileSettings, MutatedTextsReadOrFailCleanly) {
  std::mt19937 random(20261216);
  const std::string alphabet = "{}[]\",:\\ \t\n0123456789-+.eEtrufalsn\x00\xC3\xA9\xEF\xBB\xBF\xFF";
  for (int round = 0; round < 20000; ++round) {
    std::string text = kValid;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: text.erase(at, 1 + random() % 8); break;
      }
    }
    const auto read = launcher_config_from_text(text);
    if (read) {
      const auto again = launcher_config_from_text(to_settings_file_text(*read));
      ASSERT_TRUE(again) << text;
      EXPECT_EQ(*again, *read) << text;
    } else {
      EXPECT_FALSE(read.error().empty());
    }
  }
}

TEST(HostileSettings, DispatcherSurvivesHostileArguments) {
  const CommandTable table = make_command_table({});
  // Arguments reach the table as JSON text read by the strict reader, as from the page: deeper
  // than its limit they are refused there, just below it they reach the table.
  const auto too_deep = parse_json_strict("{\"cfg\":" + std::string(50000, '[') + std::string(50000, ']') + "}");
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");
  const std::size_t levels = kJsonNestingLimit - 1;
  const auto deep = parse_json_strict("{\"cfg\":" + std::string(levels, '[') + std::string(levels, ']') + "}");
  ASSERT_TRUE(deep) << deep.error();
  Json huge = Json::parse(kValid);
  huge["notifyUpdateAvailable"] = Json::parse("1e400", nullptr, false);
  huge["clientDir"] = std::string(1 << 20, 'x');
  const auto deep_answer = table.dispatch("save_config", *deep);
  ASSERT_FALSE(deep_answer);
  EXPECT_EQ(deep_answer.error(), "invalid args `cfg` for command `save_config`: invalid type: sequence, expected struct LauncherConfig");
  const Json cases[] = {
      {{"cfg", huge}},
      {{"cfg", Json::parse("18446744073709551616")}},
      Json::array({1, 2, 3}),
      Json(nullptr),
  };
  for (const Json& args : cases) {
    const auto answer = table.dispatch("save_config", args);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("invalid args `cfg`") ||
                answer.error() == "command save_config missing required key cfg")
        << answer.error();
  }
}

}  // namespace
}  // namespace nk
