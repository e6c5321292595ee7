/*
 * Checks the launcher's log from the text of one entry up to the file the built program writes.
 * command_log_entry turns a command's name, duration and outcome into text, CommandLog puts a time
 * stamp before it and appends it to a file that it rotates, and dispatch_logged runs a command
 * from the table and logs how it ended. One rule recurs: login names, passwords and the argument
 * values of a dispatched command stay out of the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/version.hpp"
#include "host/command_log.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Cuts at line breaks and drops them: "a\nb\n" gives "a" and "b" and leaves start at 4, the text's
// size. Text after the last break is not returned but fails the check; an empty file gives no
// lines.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  const std::string text = test::read_file(file);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the last line ends with a line break";
  return lines;
}

TEST(CommandLogEntry, NamesOutcomeDurationAndOnlyTheFiguresOfChecksAndRuns) {
  // "message" is null and absent from the expected entries, which list the five numbers in this
  // order.
  const Json report = Json::parse(
      R"({"totalFiles":120,"ok":115,"missing":3,"modified":2,"bytesToDownload":1572864,"message":null})");
  // The answer holds a login name, so an entry that quoted it would not match the expected text.
  const Json settings = Json::parse(R"({"clientDir":"/games/nk","lastLogin":"hidden-player"})");
  const struct {
    std::string name;
    Result<Json> outcome;
    std::string entry;
  } cases[] = {
      {"verify_client", report, "verify_client ok 42 ms: totalFiles 120, ok 115, missing 3, modified 2, "
                                "bytesToDownload 1572864"},
      // The start-up check's figures, and those of the run behind "Скачать клиент" and "Обновить".
      {"quick_check_client", report, "quick_check_client ok 42 ms: totalFiles 120, ok 115, missing 3, modified 2, "
                                     "bytesToDownload 1572864"},
      {"update_client", Json("Скачано и обновлено файлов: 2"), "update_client ok 42 ms: Скачано и обновлено файлов: 2"},
      {"download_missing_files", Json("Скачано новых файлов: 7"),
       "download_missing_files ok 42 ms: Скачано новых файлов: 7"},
      // A run the player stopped is no failure; the run's own note says whether it was a pause.
      {"update_client", fail("Остановлено"), "update_client stopped 42 ms"},
      {"repair_client", fail("SHA256 не совпал после загрузки"),
       "repair_client failed 42 ms: SHA256 не совпал после загрузки"},
      // Answers of every other command stay out: the settings carry the login name.
      {"get_config", settings, "get_config ok 42 ms"},
      {"find_game_exe", Json("bin64/Kaelis.exe"), "find_game_exe ok 42 ms"},
      // A failure of several lines stays one log line and whole.
      {"fetch_manifest", fail("manifest HTTP 404 Not Found\nbody:\t<html>\x01"),
       "fetch_manifest failed 42 ms: manifest HTTP 404 Not Found\\nbody:\\t<html>\\x01"},
      {std::string(70, 'x') + "\nforged line", fail("Command not found"),
       std::string(64, 'x') + "… failed 42 ms: Command not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the last row the name is cut to 64 characters and an ellipsis. That also drops the line
    // break behind its 70th character, so a name cannot begin a log line of its own.
    EXPECT_EQ(command_log_entry(c.name, milliseconds(42), c.outcome), c.entry);
  }
}

TEST(CommandLogEntry, HidesLoginNamesAndPasswordsEvenWhenAFailureQuotesThem) {
  // The secrets sit at different depths, in objects and in a list, beside clientDir and
  // accept_rules, which must not be collected.
  const Json args = Json::parse(R"({"cfg":{"clientDir":"/games","lastLogin":"ann-42"},
      "form":{"login":"bob-7","email":"b@x.example","password":"pw 1","password_repeat":"pw 2","accept_rules":true},
      "list":[{"password":"deep"}]})");
  const auto hidden = secret_values(args);
  // The order is that of the JSON text; with sorted keys "email" would come before "login".
  EXPECT_EQ(hidden, (std::vector<std::string>{"ann-42", "bob-7", "b@x.example", "pw 1", "pw 2", "deep"}));
  // "pw 1" occurs twice in the message and both places must turn into ***, while the folder stays
  // readable.
  EXPECT_EQ(command_log_entry("save_config", milliseconds(1),
                              fail("invalid type: string `ann-42`, expected pw 1 or pw 1 in /games"), hidden),
            "save_config failed 1 ms: invalid type: string `***`, expected *** or *** in /games");

  // Through the one road every caller takes.
  test::TempDir dir;
  CommandLog log(dir / "launcher.log");
  CommandTable table;
  // The command puts both its arguments into its failure, so the error text itself would carry the
  // secrets to the log.
  table.add({"echo_failure", {{"login", ArgKind::Text}, {"password", ArgKind::Text}},
             [](const DecodedArgs& a) -> Result<Json> { return fail(a.text("login") + " / " + a.text("password")); }});
  EXPECT_FALSE(dispatch_logged(table, log, "echo_failure", {{"login", "carol-3"}, {"password", "s3cr3t"}}));
  const auto lines = lines_of(dir / "launcher.log");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(": *** / ***")) << lines[0];
  EXPECT_EQ(lines[0].find("carol"), std::string::npos);
  EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);
}

TEST(CommandLog, WritesTimeStampedLinesIntoAFolderItCreates) {
  test::TempDir dir;
  // Neither of the two folders above the file exists yet, so the log has to create the whole path.
  const fs::path file = dir / "state/NorvexKaelisLauncher/launcher.log";
  CommandLog log(file);
  log.session("test");
  LauncherConfig cfg = default_launcher_config();
  cfg.client_dir = "/home/p/Games/NorvexKaelis";
  // Gives the settings line something to leave out: it names the addresses and the client folder
  // but no login.
  cfg.last_login = "carol-the-player";
  log.settings(cfg);
  log.command("verify_client", milliseconds(5), fail("Папка клиента не найдена"));
  const auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 3u);
  // 2026-12-16T18:56:20.123Z
  const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
  // Program, version, process and system: what support asks first.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "session test " + std::string(kVersion) +
                                                    R"( pid \d+ on Linux \S+ \S+)")))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" settings api " + cfg.api_base_url + " manifest " + cfg.manifest_url + " patches " +
                                 cfg.patch_base_url + " client /home/p/Games/NorvexKaelis"))
      << lines[1];
  EXPECT_EQ(lines[1].find("carol"), std::string::npos);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + "verify_client failed 5 ms: .*"))) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("Папка клиента не найдена"));
}

// A start after a download was cut off says so, with the whole download's figures.
TEST(CommandLog, AnInterruptedDownloadIsNamedAtStart) {
  test::TempDir dir;
  const fs::path file = dir / "state/launcher.log";
  CommandLog log(file);
  LauncherConfig cfg = default_launcher_config();
  cfg.client_dir = (dir / "client").string();
  // This file in the client's .tmp_download folder is what tells of an unfinished download; its
  // "files" and "bytes" reappear in the line.
  test::write_file(dir / "client/.tmp_download/download-run.json",
                   R"({"manifest":"00000000000000ab","files":12,"bytes":3456789})");
  log.settings(cfg);
  const auto lines = lines_of(file);
  // The settings line and then the notice, both from one settings() call.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with(" interrupted download of 12 files, 3456789 bytes: not finished when the launcher "
                                 "last stopped"))
      << lines[1];
}

TEST(CommandLog, RotatesAtOneMebibyteKeepingThreeFiles) {
  test::TempDir dir;
  const fs::path file = dir / "launcher.log";
  CommandLog log(file);
  const std::string failure(1000, 'e');
  std::size_t written = 0;
  // Enough lines for four files' worth: the oldest must be gone.
  while (written < 4 * CommandLog::kRotateBytes) {
    log.command("repair_client", milliseconds(1), fail(failure));
    // Estimates the line's size: 25 characters of stamp, 27 of "repair_client failed 1 ms: " and
    // the line break make 53, so 60 leaves a little over.
    written += failure.size() + 60;
  }
  log.command("verify_client", milliseconds(1), fail("the newest"));
  // The older files were filled up to the limit, never past it; the newest one is on its way.
  for (const char* name : {"launcher.log.1", "launcher.log.2"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(dir / name));
    EXPECT_LE(fs::file_size(dir / name), CommandLog::kRotateBytes);
    // A file is put aside when the next line would not fit, which leaves less than one line of
    // room; 2000 is more than a line of about 1053 bytes.
    EXPECT_GT(fs::file_size(dir / name), CommandLog::kRotateBytes - 2000);
  }
  EXPECT_LE(fs::file_size(file), CommandLog::kRotateBytes);
  // The current file is one of the three kept, so the numbered ones end at 2.
  EXPECT_FALSE(fs::exists(dir / "launcher.log.3"));
  EXPECT_TRUE(lines_of(file).back().ends_with("the newest"));
}

TEST(CommandLog, WithoutAFileWritesNothingAndNeverFailsACommand) {
  test::TempDir dir;
  test::write_file(dir / "blocker", "a file where the log's folder would be");
  CommandTable table;
  table.add({"answer", {}, [](const DecodedArgs&) -> Result<Json> { return Json(7); }});
  // First no path at all, then a path whose parent is a plain file, so that the log cannot be
  // created. In both cases the command's answer must come through unchanged.
  for (auto file : {std::optional<fs::path>(), std::optional<fs::path>(dir / "blocker/launcher.log")}) {
    CommandLog log(file);
    log.session("test");
    EXPECT_EQ(dispatch_logged(table, log, "answer", Json::object()), Result<Json>(Json(7)));
  }
}

TEST(DispatchLogged, LogsEveryCommandWithItsOutcomeButNeverItsArguments) {
  test::TempDir dir;
  CommandLog log(dir / "launcher.log");
  const CommandTable table = make_command_table({});
  // The client folder does not exist and the addresses are local, so no real server is needed. Of
  // the outcome of verify_client nothing is asserted; its line is checked for the command's name.
  const Json cfg = Json::parse(R"({"apiBaseUrl":"http://127.0.0.1:9/api","manifestUrl":"http://127.0.0.1:9/m.json",
      "patchBaseUrl":"p","serverName":"s","clientDir":")" + (dir / "none").string() +
                               R"(","gameExe":"","lastLogin":"hidden-player"})");
  // The failure text is logged in full below, so it has to do without the folder's name.
  const auto saved = dispatch_logged(table, log, "find_game_exe", {{"clientDir", "hidden-folder"}});
  EXPECT_FALSE(saved);
  const auto verified = dispatch_logged(table, log, "verify_client", {{"cfg", cfg}});
  const auto lines = lines_of(dir / "launcher.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" find_game_exe failed "), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": " + saved.error()));
  EXPECT_NE(lines[1].find(" verify_client "), std::string::npos) << lines[1];
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
  }
}

TEST(CommandLog, NkBridgeWritesItsSessionAndCommandIntoTheStateFolder) {
  test::TempDir dir;
  // Both XDG folders lie in the temporary folder, which keeps the run away from the user's own log
  // and settings. The empty clientDir makes the command fail, so a failure line is expected.
  const auto result = test::run_process({test::built_program("nk-bridge"), "open_client_dir", R"({"clientDir":""})"},
                                        {{"XDG_STATE_HOME", (dir / "state").string()},
                                         {"XDG_CONFIG_HOME", (dir / "config").string()}});
  EXPECT_EQ(result.exit_code, 1);
  const auto lines = lines_of(dir / "state/NorvexKaelisLauncher/launcher.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" session nk-bridge " + std::string(kVersion) + " pid "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" open_client_dir failed "), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(": Папка не существует")) << lines[1];
}

}  // namespace
}  // namespace nk

namespace nk {
namespace {

// A link or a second name at the log's path is not written through: the line never lands in
// the file it names.
TEST(CommandLog, NeverWritesThroughALinkAtItsPath) {
  // The two kinds need different checks: opening without following links stops a symbolic one, but
  // a hard link is an ordinary file that shares its data with the target and shows only in its
  // link count.
  for (const bool hard : {false, true}) {
    test::TempDir dir;
    test::TempDir elsewhere;
    const fs::path target = elsewhere / "victim.txt";
    test::write_file(target, "untouched");
    if (hard) {
      fs::create_hard_link(target, dir / "launcher.log");
    } else {
      fs::create_symlink(target, dir / "launcher.log");
    }
    CommandLog log(dir / "launcher.log");
    log.command("verify_client", milliseconds(1), Result<Json>(fail("Папка клиента не найдена")));
    EXPECT_EQ(test::read_file(target), "untouched") << (hard ? "hard link" : "symbolic link");
  }
}

// A failure is logged by its kind; no name or value the caller sent reaches the log, whatever
// the page passed.
TEST(DispatchLogged, LogsTheKindOfAFailureNeverTheCallersValues) {
  test::TempDir dir;
  CommandLog log(dir / "launcher.log");
  CommandTable table;
  table.add({"echo", {{"path", ArgKind::Text}},
             [](const DecodedArgs& a) -> Result<Json> { return fail("Не найден файл: " + a.text("path")); }});
  // Would succeed if it ran, so its failure below shows that decoding refused the incomplete
  // settings first.
  table.add({"configured", {{"cfg", ArgKind::Config}}, [](const DecodedArgs&) -> Result<Json> { return Json(1); }});
  struct Case {
    std::string name;
    Json args;
    std::string logged;  // what the line ends with
  };
  // Cases, endings and log lines belong together by index, so a new case needs its ending at the
  // same place.
  const std::vector<Case> cases = {
      {"no_such_command_from_the_page_with_a_long_name", Json::object(), "(unknown) failed"},
      {"echo", Json::object(), "echo failed"},
      {"echo", {{"path", 42424242}}, "echo failed"},
      {"configured", {{"cfg", {{"clientDir", "/home/player-name/Games"}}}}, "configured failed"},
      {"echo", {{"path", "/home/player-name/secret.pak"}}, "echo failed"},
  };
  // The second to fourth cases fail before the handler runs and are logged with the argument's
  // name, not its value. The fifth fails inside the handler, and the path it quoted becomes ***.
  const std::vector<std::string> endings = {": unknown command", ": missing argument path",
                                            ": invalid argument path", ": invalid argument cfg",
                                            ": Не найден файл: ***"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(dispatch_logged(table, log, cases[i].name, cases[i].args));
  }
  const auto lines = lines_of(dir / "launcher.log");
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The blanks on both sides keep a longer command name from matching.
    EXPECT_NE(lines[i].find(" " + cases[i].logged + " "), std::string::npos) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(endings[i])) << lines[i];
    for (const char* value : {"no_such", "42424242", "player-name"}) {
      EXPECT_EQ(lines[i].find(value), std::string::npos) << lines[i];
    }
  }
}

}  // namespace
}  // namespace nk
