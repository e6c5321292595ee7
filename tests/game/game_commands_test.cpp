#include <gtest/gtest.h>

#include <string>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

TEST(GameCommandsThroughTheBridge, AnswerWithTheTableTextsAndJsonValues) {
  test::TempDir dir;
  test::write_file(dir / "bin64/Kaelis.exe", "");
  const std::string bridge = test::built_program("nk-bridge");
  struct Case {
    std::string name;
    std::string args;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {"find_game_exe", "{}", 1, R"({"err":"command find_game_exe missing required key clientDir"})"},
      {"find_game_exe", R"({"clientDir":5})", 1,
       R"({"err":"invalid args `clientDir` for command `find_game_exe`: invalid type: integer `5`, expected a string"})"},
      {"find_game_exe", R"({"clientDir":""})", 1, R"({"err":"Папка клиента не найдена"})"},
      {"find_game_exe", R"({"clientDir":")" + dir.str() + R"("})", 0, R"({"ok":"bin64/Kaelis.exe"})"},
      {"find_game_exe", R"({"clientDir":")" + dir.str() + R"(/bin64/Kaelis.exe"})", 1,
       R"({"err":"Папка клиента не найдена"})"},
      {"open_client_dir", R"({"clientDir":""})", 1, R"({"err":"Папка не существует"})"},
      {"launch_game", R"({"cfg":{"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":")" +
                          dir.str() + R"(","gameExe":"  "}})",
       1, R"({"err":"Не указан исполняемый файл игры"})"},
      {"launch_game", R"({"cfg":{"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":")" +
                          dir.str() + R"(","gameExe":"bin64/Kaelis"}})",
       1, R"({"err":"Исполняемый файл игры не найден: )" + dir.str() + R"(/bin64/Kaelis"})"},
      {"pick_client_dir", "{}", 1, R"({"err":"pick_client_dir needs the launcher window"})"},
      {"pick_game_exe", R"({"clientDir":")" + dir.str() + R"("})", 1,
       R"({"err":"pick_game_exe needs the launcher window"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    const auto result = test::run_process({bridge, c.name, c.args}, {{"XDG_CONFIG_HOME", dir.str()}});
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.out, c.out + "\n");
  }
}

}  // namespace
}  // namespace nk
