/*
 * Pins how launcher settings travel between config.json, the LauncherConfig record and the folders
 * taken from the environment. The store tests share a fixture that points XDG_CONFIG_HOME at a
 * temporary folder; they write a text and read it with get_config, or call save_config and look at
 * the bytes left on disk. Reading falls back to the defaults when the text is unusable, while a
 * failed save returns the system's error text. The folder tests set the variables themselves, and
 * the last test parses texts with no file at all. The environment belongs to the whole process, so
 * these tests cannot share it between threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "config/config_store.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

// The login and all three flags differ from their defaults, so a fallback to defaults cannot pass
// for a successful read. Other tests cut this text by position: it must begin with "{" and end
// with a line feed and "}".
const char* const kFullFile = R"({
  "apiBaseUrl": "https://a.test/api",
  "manifestUrl": "https://a.test/m.json",
  "patchBaseUrl": "https://a.test/p",
  "serverName": "S",
  "clientDir": "/games/k",
  "gameExe": "bin64/Kaelis.exe",
  "lastLogin": "neo",
  "notifyUpdateAvailable": false,
  "checkClientOnStartup": false,
  "autoDownloadUpdates": true
})";

// The full file with one more key that holds `levels` nested objects.
// Used only by the suites that run on Linux.
[[maybe_unused]] std::string nested_in_unused_key(int levels) {
  // Drops the closing line feed and brace, adds the key, and closes the object again at the end.
  // With 2 levels the added value is {"k":{"k":1}}, which sits one level deep in the outer object.
  std::string text = std::string(kFullFile).substr(0, std::string(kFullFile).size() - 2) + ",\n  \"x\": ";
  for (int i = 0; i < levels; ++i) text += "{\"k\":";
  text += "1" + std::string(static_cast<std::size_t>(levels), '}') + "\n}";
  return text;
}

// These follow the Linux folders (XDG variables and HOME); tests/windows checks the Windows
// folders, which come from the system and not from variables a test could point elsewhere.
#ifndef _WIN32
class SettingsStoreTest : public ::testing::Test {
 protected:
  // `dir` has to be declared first, since `xdg` and `file` are built from it. Members are
  // destroyed in reverse order, so both variables' scopes end before the folder object does.
  test::TempDir dir;
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.str().c_str()};
  // A fixed HOME makes the default client folder predictable: /home/player/Games/NorvexKaelis.
  test::ScopedEnv home{"HOME", "/home/player"};
  std::filesystem::path file = dir / "NorvexKaelisLauncher/config.json";
};

TEST_F(SettingsStoreTest, NoFileGivesDefaultsAndCreatesOnlyTheFolder) {
  const LauncherConfig config = get_config();
  EXPECT_EQ(config, default_launcher_config());
  // NK_SERVER_HOST has to be a string literal, because it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(config.api_base_url, "https://" NK_SERVER_HOST "/api");
  EXPECT_EQ(config.manifest_url, "https://" NK_SERVER_HOST "/patches/manifest.json");
  EXPECT_EQ(config.patch_base_url, "https://" NK_SERVER_HOST "/patches");
  EXPECT_EQ(config.server_name, "Norvex Kaelis");
  EXPECT_EQ(config.client_dir, "/home/player/Games/NorvexKaelis");
  EXPECT_EQ(config.game_exe, "");
  EXPECT_FALSE(config.last_login.has_value());
  EXPECT_TRUE(config.notify_update_available);
  EXPECT_TRUE(config.check_client_on_startup);
  EXPECT_FALSE(config.auto_download_updates);
  // Reading has a side effect: it creates the settings folder. The file itself appears only with a
  // save.
  EXPECT_TRUE(std::filesystem::is_directory(file.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Reading is all or nothing: one flag of the wrong type discards the fields that were fine as
// well. The file is left as it was, so a user can still repair it by hand.
TEST_F(SettingsStoreTest, MalformedFilesGiveDefaultsAndStayUntouched) {
  const std::string full = kFullFile;
  const struct {
    const char* name;
    // A repeated key is refused even when both values are equal. The texts with 100000 levels must
    // be stopped by a depth limit, as a parser that recursed that far could exhaust the stack;
    // that holds for a key nobody uses too.
    std::string content;
  } cases[] = {
      {"empty object", "{}"},
      {"empty file", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + full},
      {"trailing garbage", full + "x"},
      {"truncated", full.substr(0, full.size() / 2)},
      {"missing gameExe", R"({"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":"e"})"},
      {"duplicate key", R"({"apiBaseUrl":"a","apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":"e","gameExe":""})"},
      {"flag as text", R"({"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":"e","gameExe":"","notifyUpdateAvailable":"yes"})"},
      {"number as text", R"({"apiBaseUrl":1,"manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":"e","gameExe":""})"},
      {"login as number", R"({"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d","clientDir":"e","gameExe":"","lastLogin":5})"},
      {"array", "[]"},
      {"invalid UTF-8", "{\"apiBaseUrl\":\"\xFF\"}"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"deep nesting in an unused key", nested_in_unused_key(100000)},
      {"huge number", R"({"x":1e999999})"},
  };
  // All cases overwrite the same file, so the trace name is what tells which one failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(file, c.content);
    EXPECT_EQ(get_config(), default_launcher_config());
    EXPECT_EQ(test::read_file(file), c.content);
  }
}

TEST_F(SettingsStoreTest, ReadsEveryFieldAndDefaultsAbsentFlags) {
  test::write_file(file, kFullFile);
  LauncherConfig config = get_config();
  EXPECT_EQ(config.client_dir, "/games/k");
  EXPECT_EQ(config.last_login, "neo");
  EXPECT_FALSE(config.notify_update_available);
  EXPECT_FALSE(config.check_client_on_startup);
  EXPECT_TRUE(config.auto_download_updates);

  // Leaves out notifyUpdateAvailable and autoDownloadUpdates, whose defaults are true and false,
  // and gives the third flag a value that is not its default. A null login reads as no login, and
  // the unknown key is ignored.
  test::write_file(file, R"({"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d",
    "clientDir":"e","gameExe":"","lastLogin":null,"checkClientOnStartup":false,"futureKey":{"x":[1]}})");
  config = get_config();
  EXPECT_EQ(config.api_base_url, "a");
  EXPECT_FALSE(config.last_login.has_value());
  EXPECT_TRUE(config.notify_update_available);
  EXPECT_FALSE(config.check_client_on_startup);
  EXPECT_FALSE(config.auto_download_updates);
}

TEST_F(SettingsStoreTest, SaveWritesThePrettyFormByteForByte) {
  LauncherConfig config = default_launcher_config();
  config.api_base_url = "https://x.test/api";
  config.client_dir = "C:\\Games\\Игра \"K\"\t";
  config.game_exe = "bin64/Kaelis.exe";
  ASSERT_TRUE(save_config(config));
  // Fixes the order of the keys, the two-space indent and the absence of a final line feed. A
  // missing login is written as null, but an unset download cap does not appear at all.
  EXPECT_EQ(test::read_file(file),
            "{\n"
            "  \"apiBaseUrl\": \"https://x.test/api\",\n"
            "  \"manifestUrl\": \"https://" NK_SERVER_HOST "/patches/manifest.json\",\n"
            "  \"patchBaseUrl\": \"https://" NK_SERVER_HOST "/patches\",\n"
            "  \"serverName\": \"Norvex Kaelis\",\n"
            "  \"clientDir\": \"C:\\\\Games\\\\Игра \\\"K\\\"\\t\",\n"
            "  \"gameExe\": \"bin64/Kaelis.exe\",\n"
            "  \"lastLogin\": null,\n"
            "  \"notifyUpdateAvailable\": true,\n"
            "  \"checkClientOnStartup\": true,\n"
            "  \"autoDownloadUpdates\": false\n"
            "}");
  EXPECT_EQ(get_config(), config);
}

TEST_F(SettingsStoreTest, TheDownloadCapIsSavedOnlyWhenSet) {
  LauncherConfig config = default_launcher_config();
  config.download_limit_kib = 512;
  ASSERT_TRUE(save_config(config));
  const std::string text = test::read_file(file);
  EXPECT_TRUE(text.ends_with("  \"autoDownloadUpdates\": false,\n  \"downloadLimitKiB\": 512\n}")) << text;
  EXPECT_EQ(get_config(), config);
  // Zero is the unset value. Saving it rewrites the whole file, so the key of the earlier save
  // disappears.
  config.download_limit_kib = 0;
  ASSERT_TRUE(save_config(config));
  EXPECT_EQ(test::read_file(file).find("downloadLimitKiB"), std::string::npos);
  // A negative cap makes the whole text unreadable; it is not taken as zero.
  EXPECT_FALSE(launcher_config_from_text(R"({"apiBaseUrl":"","manifestUrl":"","patchBaseUrl":"","serverName":"",)"
                                         R"("clientDir":"","gameExe":"","downloadLimitKiB":-1})"));
}

TEST_F(SettingsStoreTest, SaveDropsUnknownKeysAndLeavesNoTemporaryFile) {
  test::write_file(file, R"({"apiBaseUrl":"a","manifestUrl":"b","patchBaseUrl":"c","serverName":"d",
    "clientDir":"e","gameExe":"","extra":1})");
  // A save writes the record and not the text that was read, so a key the record has no field for
  // is lost.
  ASSERT_TRUE(save_config(get_config()));
  EXPECT_EQ(test::read_file(file).find("extra"), std::string::npos);
  // Exactly one entry may remain in the folder, the settings file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST_F(SettingsStoreTest, UnusedKeysCostOnlyTheirReading) {
  // A million unused keys: read in linear time, the fields as written.
  std::string text = "{";
  // Each key is different, because a repeated one would make the file malformed. Comparing every
  // key with every earlier one would take about 5 x 10^11 comparisons, so a quadratic reader would
  // show as a run that hardly ends.
  for (int i = 0; i < 1'000'000; ++i) text += "\"k" + std::to_string(i) + "\":[],";
  // Skips the opening brace of the full file, since `text` has already opened the object.
  text += std::string(kFullFile).substr(1);
  test::write_file(file, text);
  EXPECT_EQ(get_config().last_login, std::optional<std::string>("neo"));
  // Nesting a little below the limit in an unused key is still a settings file.
  test::write_file(file, nested_in_unused_key(200));
  // The default gameExe is empty, so this value proves that the file with 200 levels was really
  // read.
  EXPECT_EQ(get_config().game_exe, "bin64/Kaelis.exe");
}

TEST_F(SettingsStoreTest, SaveRemovesTheTemporaryFilesOfAKilledSave) {
  const auto folder = file.parent_path();
  std::filesystem::create_directories(folder);
  // Five minutes is old enough to count as left behind. A temporary written just now may belong to
  // a save still under way.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  // Both names have the full form: the settings file's name, ".tmp-" and 16 lowercase hex digits.
  const std::string stale[] = {"config.json.tmp-0123456789abcdef", "config.json.tmp-00000000ffffffff"};
  for (const auto& name : stale) {
    test::write_file(folder / name, "{\"apiBaseUrl\":");
    std::filesystem::last_write_time(folder / name, old);
  }
  // Kept: a save that another launcher is making right now, and files that are not temporaries
  // of the settings file.
  const std::string kept[] = {"config.json.tmp-fedcba9876543210", "config.json.tmp-mine", "other.json.tmp-0123456789abcdef",
                              "config.json.tmp-0123456789abcdef0"};
  for (const auto& name : kept) {
    test::write_file(folder / name, "x");
    // The last three are made old, so that only their names can protect them. The time is set
    // after the write, which would otherwise reset it to now.
    if (name != kept[0]) std::filesystem::last_write_time(folder / name, old);
  }
  // The cleaning up is part of an ordinary save; nothing else here triggers it.
  ASSERT_TRUE(save_config(default_launcher_config()));
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  EXPECT_EQ(get_config(), default_launcher_config());
}

TEST_F(SettingsStoreTest, ReadOnlyFileRefusesTheSaveAndStaysUnchanged) {
  test::write_file(file, kFullFile);
  // Replacing a file by a rename needs write permission on the folder only, so the file's own
  // read-only mode has to be respected separately.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const auto saved = save_config(default_launcher_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  EXPECT_EQ(test::read_file(file), kFullFile);
}

TEST_F(SettingsStoreTest, UnwritableFolderFailsWithTheSystemText) {
  // Overrides the fixture's value for this test. No folder can be created under /proc, not even by
  // root. Only the form of the error is checked, not its number.
  test::ScopedEnv bad{"XDG_CONFIG_HOME", "/proc/nonexistent-settings"};
  const auto saved = save_config(default_launcher_config());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
}

// The home text is joined as it stands, so a trailing slash gives a double one. An empty HOME
// differs from an unset one: the first leads to /Games, the second to the current folder. A value
// that is not valid UTF-8 is treated as unset.
TEST(DefaultClientDir, FollowsHomeAsSet) {
  const struct {
    const char* home;
    const char* expected;
  } cases[] = {
      {"/home/p", "/home/p/Games/NorvexKaelis"},
      {"/home/p/", "/home/p//Games/NorvexKaelis"},
      {"", "/Games/NorvexKaelis"},
      {nullptr, "./Games/NorvexKaelis"},
      {"/home/\xFF", "./Games/NorvexKaelis"},
  };
  for (const auto& c : cases) {
    // A null pointer cannot serve as the trace text, so the unset case gets a name of its own.
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_client_dir(), c.expected);
  }
}

TEST(SettingsFolder, FallsBackFromXdgToHomeToCurrentFolder) {
  test::TempDir dir;
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    test::ScopedEnv home("HOME", dir.str().c_str());
    EXPECT_EQ(config_path(), dir / ".config/NorvexKaelisLauncher/config.json");
  }
  {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    test::ScopedEnv home("HOME", nullptr);
    // With neither variable the path stays relative to the working folder. The leading "./" counts
    // in the comparison, as paths are compared element by element.
    EXPECT_EQ(config_path(), std::filesystem::path("./NorvexKaelisLauncher/config.json"));
    // Clears the folder from the working directory. remove does nothing if it is absent and throws
    // if it still holds something, so a settings file there would not be deleted.
    std::filesystem::remove("./NorvexKaelisLauncher");
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace nk

namespace nk {
namespace {

// However large the setting, the cap comes out at least as large as asked up to the bound,
// never wrapped round to a crawl.
TEST(DownloadLimit, ALargeSettingIsBoundedAndNeverWraps) {
  // Ends right after the colon, so each case adds only its number and the closing brace. Keeping
  // the values as text sends the very digits through the parser.
  const std::string head = R"({"apiBaseUrl":"","manifestUrl":"","patchBaseUrl":"","serverName":"",)"
                           R"("clientDir":"","gameExe":"","downloadLimitKiB":)";
  struct Case {
    std::string value;
    std::uint64_t kib;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"1", 1},
      {"18014398509481984", kMostDownloadLimitKiB},     // 2^54
      {"18014398509481985", kMostDownloadLimitKiB},     // 2^54 + 1, which wrapped to 1 KiB/s
      {"18446744073709551615", kMostDownloadLimitKiB},  // 2^64 - 1
  };
  for (const Case& c : cases) {
    auto config = launcher_config_from_text(head + c.value + "}");
    ASSERT_TRUE(config) << c.value;
    EXPECT_EQ(config->download_limit_kib, c.kib) << c.value;
    // The cap in bytes is the KiB value times 1024. Unbounded, 2^54 KiB would be 2^64 bytes and
    // wrap to 0, so the bound must be small enough for this product to fit in 64 bits.
    EXPECT_EQ(download_limit_bytes(*config), c.kib * 1024) << c.value;
  }
  // Sets the field directly, past the parser that bounds it in the cases above.
  // download_limit_bytes must therefore apply the bound itself.
  LauncherConfig unbounded;
  unbounded.download_limit_kib = (std::uint64_t{1} << 54) + 1;
  EXPECT_EQ(download_limit_bytes(unbounded), kMostDownloadLimitKiB * 1024);
}

}  // namespace
}  // namespace nk
