/*
 * Checks how a CommandTable turns a command name and JSON arguments into an answer or an error
 * text. dispatch looks up the name, decodes the declared arguments in the order the command lists
 * them and then runs the body; a failure on the way ends the call with its text. probe_table
 * supplies small commands for these paths, while make_command_table supplies the launcher's own,
 * with or without the hooks of a window.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

// Leaves out keys such as checkClientOnStartup, which decoding must accept as absent. gameExe is
// "f", the value echo gives back.
Json full_cfg() {
  return Json::parse(R"({"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d",
                         "clientDir":"e","gameExe":"f"})");
}

// echo returns one value from each argument, which shows that both were decoded. The other
// commands play the ways a body can fail: an exception with a text, exhausted memory and an
// ordinary failure.
CommandTable probe_table() {
  CommandTable table;
  table.add({"echo", {{"clientDir", ArgKind::Text}, {"cfg", ArgKind::Config}},
             [](const DecodedArgs& a) -> Result<Json> {
               return Json::array({a.text("clientDir"), a.config().game_exe});
             }});
  table.add({"boom", {}, [](const DecodedArgs&) -> Result<Json> { throw std::runtime_error("kaput"); }});
  table.add({"exhausted", {}, [](const DecodedArgs&) -> Result<Json> { throw std::bad_alloc(); }});
  table.add({"refuse", {}, [](const DecodedArgs&) -> Result<Json> { return fail("Папка не существует"); }});
  return table;
}

TEST(CommandTable, DecodesArgumentsInTableOrderWithTheFixedTexts) {
  const CommandTable table = probe_table();
  // This copy lacks a required key and gains an unknown one; the expected text names the missing
  // field, so the unknown key is passed over.
  Json no_api = full_cfg();
  no_api.erase("apiBaseUrl");
  no_api["unknownKey"] = 1;
  Json bad_flag = full_cfg();
  bad_flag["checkClientOnStartup"] = "no";
  const struct {
    const char* name;
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"unknown command", "nope", Json::object(), "Command nope not found"},
      {"both keys missing: first key reported", "echo", Json::object(),
       "command echo missing required key clientDir"},
      {"second key missing", "echo", {{"clientDir", "x"}}, "command echo missing required key cfg"},
      {"text argument must be a string", "echo", {{"clientDir", 5}, {"cfg", full_cfg()}},
       "invalid args `clientDir` for command `echo`: invalid type: integer `5`, expected a string"},
      {"null is no text", "echo", {{"clientDir", nullptr}, {"cfg", full_cfg()}},
       "invalid args `clientDir` for command `echo`: invalid type: null, expected a string"},
      {"settings without apiBaseUrl", "echo", {{"clientDir", "x"}, {"cfg", no_api}},
       "invalid args `cfg` for command `echo`: missing field `apiBaseUrl`"},
      {"settings flag of the wrong type", "echo", {{"clientDir", "x"}, {"cfg", bad_flag}},
       "invalid args `cfg` for command `echo`: invalid type: string \"no\", expected a boolean"},
      {"settings not an object", "echo", {{"clientDir", "x"}, {"cfg", "text"}},
       "invalid args `cfg` for command `echo`: invalid type: string \"text\", expected struct LauncherConfig"},
      {"body exception", "boom", Json::object(), "kaput"},
      {"memory exhausted", "exhausted", Json::object(), "Недостаточно памяти"},
      {"body failure passes unchanged", "refuse", Json::object(), "Папка не существует"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = table.dispatch(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  Json good = full_cfg();
  // An unknown settings key, an undeclared argument and the swapped order must not matter: the
  // answer is still ["dir","f"].
  good["unknownKey"] = {1, 2};
  const auto answer = table.dispatch("echo", {{"cfg", good}, {"clientDir", "dir"}, {"extra", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json::array({"dir", "f"}));
}

TEST(CommandTable, SettingsCommandsAnswerFromTheSettingsFile) {
  test::TempDir dir;
  // Points the settings at an empty folder, so the first get_config answers with defaults and the
  // user's own file is left alone.
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.str().c_str());
  const CommandTable table = make_command_table({});

  const auto loaded = table.dispatch("get_config", Json::object());
  ASSERT_TRUE(loaded);
  // A login that was never set is present as null, not left out.
  EXPECT_EQ(loaded->at("lastLogin"), nullptr);
  EXPECT_EQ(loaded->size(), 10u);

  Json changed = *loaded;
  changed["gameExe"] = "bin64/Kaelis.exe";
  const auto saved = table.dispatch("save_config", {{"cfg", changed}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, nullptr);
  // Asks again through the table, so the value comes from what save_config stored.
  EXPECT_EQ(table.dispatch("get_config", Json::object())->at("gameExe"), "bin64/Kaelis.exe");

  const auto folder = table.dispatch("default_client_dir", Json::object());
  ASSERT_TRUE(folder && folder->is_string());
  // loaded was taken before anything was saved, so its clientDir is still the default.
  EXPECT_EQ(*folder, loaded->at("clientDir"));

  EXPECT_EQ(table.dispatch("save_config", Json::object()).error(),
            "command save_config missing required key cfg");
}

// A launcher that is no installed version (this test, a build folder, Linux) never updates
// itself, and a command table without a window cannot restart one.
TEST(CommandTable, SelfUpdateIsUnavailableOutsideAnInstallAndRestartNeedsAWindow) {
  const CommandTable table = make_command_table({});
  auto update = table.dispatch("launcher_update", Json::object());
  ASSERT_TRUE(update) << update.error();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*update, (Json{{"state", "unavailable"}}));
  auto restart = table.dispatch("restart_launcher", Json::object());
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error(), "Перезапуск лаунчера здесь недоступен");

  int restarts = 0;
  // The hook refers to restarts, so the counter is declared first and outlives the table.
  const CommandTable windowed = make_command_table({.restart_launcher = [&]() -> Status {
    ++restarts;
    return {};
  }});
  EXPECT_TRUE(windowed.dispatch("restart_launcher", Json::object()));
  EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace nk
