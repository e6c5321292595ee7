// The download and repair runs against a patch server on loopback.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "client/client_runs.hpp"
#include "client/plan/download_record.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "support/manifest_path_cases.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;
using test::write_file;

// A patch server whose manifest and files a test sets before start().
class PatchServer {
 public:
  // Only fills `manifest_`; start() copies it into the route, so a call made after start() does
  // not change what is served. Digests are passed on as given, which lets tests list "00" or a
  // digest with blanks around it.
  void set_manifest(const std::vector<std::pair<std::string, std::string>>& path_and_sha) {
    Json files = Json::array();
    for (const auto& [path, sha] : path_and_sha) files.push_back({{"path", path}, {"sha256", sha}});
    manifest_ = dump_compact(Json{{"files", files}});
  }
  void start(std::map<std::string, std::string> files) {
    // The handler shares ownership of its own copy of the text, so it does not depend on
    // `manifest_` once the route is registered.
    auto document = std::make_shared<std::string>(manifest_);
    server_.routes().Get("/patches/manifest.json",
                         [document](const httplib::Request&, httplib::Response& response) {
                           response.set_content(*document, "application/json");
                         });
    server_.serve_files("/patches", std::move(files));
    server_.start();
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  // The file paths requested, in order, without the manifest.
  std::vector<std::string> file_requests() const {
    std::vector<std::string> out;
    for (const auto& request : server_.requests()) {
      if (request.target != "/patches/manifest.json") out.push_back(request.target);
    }
    return out;
  }

 private:
  // A test that sets no manifest serves an object without a "files" key, not an empty list.
  std::string manifest_ = "{}";
  test::TestHttpServer server_;
};

// Runs the client commands against a temporary client folder and a local patch server. `cfg_`
// points at them only after start(), so a test sets its manifest, calls start() and then runs.
// Members are destroyed in reverse order, so the server goes before the folder.
class ClientRunsTest : public ::testing::Test {
 protected:
  // The addresses are taken from the server after it has started, and each call begins from the
  // default configuration, so a test changes `cfg_` after start() and not before it.
  void start(std::map<std::string, std::string> files) {
    server_.start(std::move(files));
    cfg_ = default_launcher_config();
    cfg_.client_dir = dir_.str();
    cfg_.manifest_url = server_.url("/patches/manifest.json");
    cfg_.patch_base_url = server_.url("/patches");
  }
  // Two-second limits on the manifest and on file requests keep a stuck transfer from holding up
  // the whole test program.
  static TransferOptions fast() {
    TransferOptions options;
    options.manifest = platform::http::options_with_time_limit(2000ms);
    options.files = platform::http::options_with_time_limit(2000ms);
    return options;
  }
  Result<std::string> download_run() { return download_missing_files(cfg_, fast()); }
  Result<std::string> repair_run() { return repair_client(cfg_, fast()); }

  TempDir dir_;
  PatchServer server_;
  LauncherConfig cfg_;
};

// No manifest was set, so the served document is "{}": a missing "files" list counts as an empty
// one and both runs succeed with a count of zero.
TEST_F(ClientRunsTest, AnEmptyManifestInstallsNothing) {
  start({});
  EXPECT_EQ(download_run().value(), "Скачано новых файлов: 0");
  EXPECT_EQ(repair_run().value(), "Починено / обновлено файлов: 0");
}

// The manifest lists the digest of "content 3" while the server delivers other bytes for f3.pak.
// The transfer itself succeeds and the run fails at the digest check, with two files installed
// before it.
TEST_F(ClientRunsTest, ADownloadRunStopsAtTheFirstFailureAndASecondRunGoesOnFromThere) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, std::string> files;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".pak";
    entries.emplace_back(name, platform::sha256_hex("content " + std::to_string(i)));
    files[name] = i == 3 ? "damaged on the server" : "content " + std::to_string(i);
  }
  server_.set_manifest(entries);
  start(files);
  // One transfer at a time, in manifest order. The next one may start while the failing file's
  // digest is still being computed, so only the order of the first three is certain.
  TransferOptions serial = fast();
  serial.parallel = 1;
  auto first = download_missing_files(cfg_, serial);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "SHA256 не совпал после загрузки: f3.pak");
  EXPECT_EQ(read_file(dir_ / "f1.pak"), "content 1");
  EXPECT_EQ(read_file(dir_ / "f2.pak"), "content 2");
  // Bytes that fail the digest check must not appear under the file's final name, or a later
  // download run would take the file as present and leave it damaged.
  EXPECT_FALSE(fs::exists(dir_ / "f3.pak"));
  const auto asked = server_.file_requests();
  // At least three, not exactly three: a request for f4.pak may already have gone out when the
  // failure of f3.pak is noticed.
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 3),
            (std::vector<std::string>{"/patches/f1.pak", "/patches/f2.pak", "/patches/f3.pak"}));

  // Serve the repaired third file from a second server with the same manifest.
  PatchServer repaired;
  repaired.set_manifest(entries);
  files["f3.pak"] = "content 3";
  repaired.start(files);
  cfg_.manifest_url = repaired.url("/patches/manifest.json");
  cfg_.patch_base_url = repaired.url("/patches");
  // Whatever the first run installed is not fetched again.
  const auto second = download_run();
  ASSERT_TRUE(second) << second.error();
  for (const std::string& path : repaired.file_requests()) {
    EXPECT_TRUE(path != "/patches/f1.pak" && path != "/patches/f2.pak") << path;
  }
  // How many files are left depends on how far the first run got past f3.pak, so the reported
  // count is compared with the requests this server saw instead of with a fixed number.
  EXPECT_EQ(*second, fmt::format("Скачано новых файлов: {}", repaired.file_requests().size()));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(read_file(dir_ / ("f" + std::to_string(i) + ".pak")), "content " + std::to_string(i));
  }
}

// One entry for each state a file can be in: present and matching, present with other content,
// present but listed in an unusual spelling, and absent. The download run may touch just the last,
// the repair run the second as well.
TEST_F(ClientRunsTest, OnlyTheRepairRunReplacesChangedFiles) {
  server_.set_manifest({{"same.pak", platform::sha256_hex("same")},
                        {"changed.pak", platform::sha256_hex("server")},
                        {"data\\case.pak", " " + platform::sha256_hex("case") + "\n"},
                        {"missing.pak", platform::sha256_hex("missing")}});
  start({{"same.pak", "same"}, {"changed.pak", "server"}, {"data/case.pak", "case"}, {"missing.pak", "missing"}});
  write_file(dir_ / "same.pak", "same");
  write_file(dir_ / "changed.pak", "local");
  write_file(dir_ / "data/case.pak", "case");

  EXPECT_EQ(download_run().value(), "Скачано новых файлов: 1");
  EXPECT_EQ(read_file(dir_ / "changed.pak"), "local");
  EXPECT_EQ(read_file(dir_ / "missing.pak"), "missing");

  EXPECT_EQ(repair_run().value(), "Починено / обновлено файлов: 1");
  EXPECT_EQ(read_file(dir_ / "changed.pak"), "server");
  // The log covers both runs: missing.pak comes from the download run and changed.pak from the
  // repair run. The two matching files were not requested by either.
  EXPECT_EQ(server_.file_requests(),
            (std::vector<std::string>{"/patches/missing.pak", "/patches/changed.pak"}));
  // Another repair finds the digests of everything just installed in order, so a repaired client
  // settles at zero.
  EXPECT_EQ(repair_run().value(), "Починено / обновлено файлов: 0");
}

// "./dup.pak" and "dup.pak/" name the same target as "dup.pak". Their digest is that of the
// content the server delivers, so a run that acted on either would succeed and show it: a count of
// 1, "v2" on disk and a backup folder.
TEST_F(ClientRunsTest, DuplicateEntriesAreHandledOnceAndTheFirstWins) {
  server_.set_manifest({{"dup.pak", platform::sha256_hex("v1")}, {"./dup.pak", platform::sha256_hex("v2")}, {"dup.pak/", platform::sha256_hex("v2")}});
  start({{"dup.pak", "v2"}});
  write_file(dir_ / "dup.pak", "v1");
  EXPECT_EQ(download_run().value(), "Скачано новых файлов: 0");
  // The first entry matches; the later spellings of the same target are not looked at, so
  // the player's file is never replaced twice in one run.
  EXPECT_EQ(repair_run().value(), "Починено / обновлено файлов: 0");
  EXPECT_EQ(read_file(dir_ / "dup.pak"), "v1");
  // The backup folder appears when a file is replaced, so its absence confirms that the player's
  // file was left alone.
  EXPECT_FALSE(fs::exists(dir_ / "_backup_before_update"));
  EXPECT_TRUE(server_.file_requests().empty());
}

// The local "v0" differs from all three entries. Handling the target a second time could put "v1"
// in the backup in place of the player's "v0", so both the count of 1 and the backup's content are
// checked.
TEST_F(ClientRunsTest, ARepairOfDuplicatesBacksUpTheFirstVersion) {
  server_.set_manifest({{"dup.pak", platform::sha256_hex("v1")}, {"dup.pak", platform::sha256_hex("v1")}, {"./dup.pak", platform::sha256_hex("v1")}});
  start({{"dup.pak", "v1"}});
  write_file(dir_ / "dup.pak", "v0");
  EXPECT_EQ(repair_run().value(), "Починено / обновлено файлов: 1");
  EXPECT_EQ(read_file(dir_ / "dup.pak"), "v1");
  ASSERT_TRUE(fs::is_directory(dir_ / "_backup_before_update"));
  // Backups lie in a subfolder of the backup folder, under the file's own relative path. One
  // repair has run here, so the first entry of the listing is the one wanted.
  const auto stamp = fs::directory_iterator(dir_ / "_backup_before_update")->path();
  EXPECT_EQ(read_file(stamp / "dup.pak"), "v0");
}

// What the quick check cannot see the repair run still finds: it reads every file. A FIFO
// or socket at a listed path is replaced without being read (reading one could wait forever).
TEST_F(ClientRunsTest, ARepairReplacesSpecialFilesAndChangesHiddenBehindAnOldTime) {
  server_.set_manifest({{"pipe.pak", platform::sha256_hex("pipe")}, {"hidden.pak", platform::sha256_hex("good")}});
  start({{"pipe.pak", "pipe"}, {"hidden.pak", "good"}});
  ASSERT_EQ(::mkfifo((dir_ / "pipe.pak").c_str(), 0644), 0);
  write_file(dir_ / "hidden.pak", "good");
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "hidden.pak").c_str(), &before), 0);
  // "evil" is as long as "good", and the access and modification times saved above are put back
  // after the write. Size and time then match the earlier file, and only reading the content
  // reveals the change.
  write_file(dir_ / "hidden.pak", "evil");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "hidden.pak").c_str(), times, 0), 0);

  EXPECT_EQ(repair_run().value(), "Починено / обновлено файлов: 2");
  EXPECT_EQ(read_file(dir_ / "pipe.pak"), "pipe");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pipe.pak"));
  EXPECT_EQ(read_file(dir_ / "hidden.pak"), "good");
}

// Three odd entries: a folder where a file is listed, an empty path and a path that leaves the
// client folder. The first two do not stop a download run; the last one does.
TEST_F(ClientRunsTest, FoldersAndBadPathsInTheManifest) {
  fs::create_directories(dir_ / "folder.pak");
  // "00" is too short for a SHA-256 digest, so no content can match it. The download run still
  // reports success: the folder counts as present and the empty path is passed over.
  server_.set_manifest({{"folder.pak", "00"}, {"", "00"}});
  start({});
  EXPECT_EQ(download_run().value(), "Скачано новых файлов: 0");
  auto repaired = repair_run();
  ASSERT_FALSE(repaired);
  // The repair run has to read what lies at the path to compare digests, and the system's error
  // for reading a folder comes back as the run's error.
  EXPECT_EQ(repaired.error(), "Is a directory (os error 21)");

  PatchServer bad;
  bad.set_manifest({{"ok.pak", platform::sha256_hex("ok")}, {"../x", "00"}});
  bad.start({{"ok.pak", "ok"}});
  cfg_.manifest_url = bad.url("/patches/manifest.json");
  cfg_.patch_base_url = bad.url("/patches");
  auto refused = download_run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Недопустимый путь в manifest");
  // The entry listed before the bad path is still installed although the run as a whole fails.
  EXPECT_EQ(read_file(dir_ / "ok.pak"), "ok");
}

// Every path the path rules are tried on goes through both runs whole: the plan's decision is
// the one the install carries out, and nothing is refused (or crashes) after the transfer.
TEST(ClientRunPaths, EveryPathOfThePathRulesThroughWholeRuns) {
  // `installed_as` is the place a path must end up in, relative to the client folder; when it is
  // empty the path must be refused. Each case gets a fresh folder and server for each run, so a
  // repair does not find what a download installed.
  for (const auto& c : test::manifest_path_cases()) {
    for (const bool repair : {false, true}) {
      SCOPED_TRACE(c.path + (repair ? " (repair)" : " (download)"));
      TempDir dir;
      PatchServer server;
      server.set_manifest({{c.path, platform::sha256_hex("content")}});
      std::map<std::string, std::string> files;
      // The file is served under its cleaned-up name, not under the manifest's spelling, so a
      // request built from the raw path would miss it.
      if (!c.installed_as.empty()) files[c.installed_as] = "content";
      server.start(files);
      LauncherConfig cfg = default_launcher_config();
      cfg.client_dir = dir.str();
      cfg.manifest_url = server.url("/patches/manifest.json");
      cfg.patch_base_url = server.url("/patches");
      TransferOptions options;
      options.manifest = platform::http::options_with_time_limit(2000ms);
      options.files = platform::http::options_with_time_limit(2000ms);
      const auto ran = repair ? repair_client(cfg, options) : download_missing_files(cfg, options);
      if (!c.installed_as.empty()) {
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(read_file(dir.path() / platform::fs_path(c.installed_as)), "content");
      } else if (!c.path.empty()) {
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), "Недопустимый путь в manifest");
        // The refusal has to come from the plan, before a single file is requested.
        EXPECT_TRUE(server.file_requests().empty());
      }
    }
  }
}

// Tries the three runs on a folder whose parent is missing, then two of them on a folder with an
// existing parent, and last a missing manifest.
TEST_F(ClientRunsTest, TheClientFolderIsCheckedAfterTheManifest) {
  server_.set_manifest({{"a.pak", platform::sha256_hex("a")}});
  start({{"a.pak", "a"}});
  // A folder the player named whose parent is missing too is refused by name; one whose parent
  // exists is created.
  const std::string deeper = (dir_ / "absent/deeper").string();
  cfg_.client_dir = deeper;
  EXPECT_EQ(download_run().error(), "Папка клиента не существует: " + deeper);
  EXPECT_EQ(repair_run().error(), "Папка клиента не существует: " + deeper);
  EXPECT_EQ(update_client(cfg_, fast()).error(), "Папка клиента не существует: " + deeper);
  // The refusals must leave nothing behind, not even the first missing parent.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  cfg_.client_dir = (dir_ / "first").string();
  // The parent exists here, so the run makes the folder itself and says so after the count.
  EXPECT_EQ(download_run().value(), "Скачано новых файлов: 1. Папка клиента создана.");
  EXPECT_EQ(read_file(dir_ / "first/a.pak"), "a");
  cfg_.client_dir = (dir_ / "second").string();
  EXPECT_EQ(repair_run().value(), "Починено / обновлено файлов: 1. Папка клиента создана.");
  EXPECT_EQ(read_file(dir_ / "second/a.pak"), "a");
  cfg_.client_dir = deeper;

  // The client folder is again one that would be refused, and now the manifest is missing too. The
  // answer names the manifest, which shows that it is fetched before the folder is looked at.
  cfg_.manifest_url = server_.url("/patches/nothing-here.json");
  EXPECT_EQ(download_run().error(), "manifest HTTP 404 Not Found");
  EXPECT_EQ(repair_run().error(), "manifest HTTP 404 Not Found");
}

// A first start on a fresh account: the default folder ~/Games/NorvexKaelis is made with its
// parents even where ~/Games does not exist yet.
TEST_F(ClientRunsTest, TheDefaultFolderIsMadeWithItsParents) {
  server_.set_manifest({{"a.pak", platform::sha256_hex("a")}});
  start({{"a.pak", "a"}});
  const std::string home_dir = (dir_ / "fresh-home").string();
  // HOME has to point into the temporary folder before default_client_dir() is called, so that the
  // default path is worked out from there and the real home folder stays untouched.
  test::ScopedEnv home("HOME", home_dir.c_str());
  // Makes the home folder alone. With Games missing, the parent of the client folder does not
  // exist, which is what gets a folder named by the player refused.
  fs::create_directories(dir_ / "fresh-home");
  cfg_.client_dir = default_client_dir();
  ASSERT_EQ(cfg_.client_dir, (dir_ / "fresh-home/Games/NorvexKaelis").string());
  EXPECT_EQ(update_client(cfg_, fast()).value(), "Скачано и обновлено файлов: 1. Папка клиента создана.");
  EXPECT_EQ(read_file(dir_ / "fresh-home/Games/NorvexKaelis/a.pak"), "a");
}

// A folder the player named is made deeper only through create_client_dir, once agreed to; a
// relative path is never made, whatever the working folder.
TEST_F(ClientRunsTest, ANamedFolderIsMadeOnlyWhenAskedAndNeverARelativeOne) {
  server_.set_manifest({{"a.pak", platform::sha256_hex("a")}});
  start({{"a.pak", "a"}});
  const auto table = make_command_table({});
  const std::string deeper = (dir_ / "picked/by/player").string();
  // The answer tells whether the folder was made: true for the first call, false for the second,
  // which finds it in place and is no error.
  EXPECT_EQ(table.dispatch("create_client_dir", {{"clientDir", deeper}}).value(), Json(true));
  EXPECT_TRUE(fs::is_directory(deeper));
  EXPECT_EQ(table.dispatch("create_client_dir", {{"clientDir", deeper}}).value(), Json(false));
  cfg_.client_dir = deeper;
  // No remark about a created folder follows the count, since the command had made it beforehand.
  EXPECT_EQ(update_client(cfg_, fast()).value(), "Скачано и обновлено файлов: 1");

  const fs::path was = fs::current_path();
  // With the temporary folder as working folder, a relative path that was made by mistake would
  // land where the checks below look for it.
  fs::current_path(dir_.path());
  // Restores the working folder on every way out of the test body, an early return from a failed
  // ASSERT included. It does so before the fixture removes the temporary folder.
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{was};
  for (const std::string relative : {"relative/client", "client"}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(table.dispatch("create_client_dir", {{"clientDir", relative}}).error(),
              "Папка клиента должна быть указана полным путём: " + relative);
    cfg_.client_dir = relative;
    EXPECT_EQ(update_client(cfg_, fast()).error(), "Папка клиента должна быть указана полным путём: " + relative);
  }
  EXPECT_FALSE(fs::exists(dir_ / "relative"));
  EXPECT_FALSE(fs::exists(dir_ / "client"));
  write_file(dir_ / "blocker", "a file");
  // A regular file stands where the parent folder would have to be, so creation must fail. The
  // check stops at the path and the colon, leaving the reason that follows open.
  const std::string blocked = (dir_ / "blocker/client").string();
  const auto refused = table.dispatch("create_client_dir", {{"clientDir", blocked}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Не удалось создать папку клиента " + blocked + ": ")) << refused.error();
}

// What "Скачать клиент" and "Обновить" run: a changed file is replaced as well as an absent one
// is installed, so one press leaves the client current; download_missing_files keeps leaving
// present files alone.
TEST_F(ClientRunsTest, TheUpdateRunInstallsChangedAndAbsentFiles) {
  server_.set_manifest({{"same.pak", platform::sha256_hex("same")}, {"changed.pak", platform::sha256_hex("v2")}, {"new.pak", platform::sha256_hex("new")}});
  start({{"same.pak", "same"}, {"changed.pak", "v2"}, {"new.pak", "new"}});
  write_file(dir_ / "same.pak", "same");
  write_file(dir_ / "changed.pak", "v1");

  // Only new.pak is absent, so the count is 1 and changed.pak keeps its old content.
  EXPECT_EQ(download_run().value(), "Скачано новых файлов: 1");
  EXPECT_EQ(read_file(dir_ / "changed.pak"), "v1");
  // Removing the file again gives the update run one absent and one changed file, hence the count
  // of 2 below.
  fs::remove(dir_ / "new.pak");

  EXPECT_EQ(update_client(cfg_, fast()).value(), "Скачано и обновлено файлов: 2");
  EXPECT_EQ(read_file(dir_ / "changed.pak"), "v2");
  EXPECT_EQ(read_file(dir_ / "new.pak"), "new");
  EXPECT_EQ(update_client(cfg_, fast()).value(), "Скачано и обновлено файлов: 0");
  const auto table = make_command_table({});
  // The command takes the configuration as JSON and must reach the same run; the client is current
  // by now, so it answers zero.
  EXPECT_EQ(table.dispatch("update_client", {{"cfg", to_json(cfg_)}}).value(), Json("Скачано и обновлено файлов: 0"));
}

// A download that stopped part-way goes on with the same figures: what the first run installed
// counts as done and the totals stay those of the whole download, so the bar never goes back.
// Until it is done, the client folder says that a download was interrupted.
TEST_F(ClientRunsTest, AContinuedDownloadKeepsTheWholeDownloadsFigures) {
  std::vector<std::pair<std::string, std::string>> listed;
  std::map<std::string, std::string> all;
  for (int i = 1; i <= 4; ++i) {
    const std::string name = fmt::format("f{}.pak", i);
    listed.emplace_back(name, platform::sha256_hex("content " + std::to_string(i)));
    all[name] = "content " + std::to_string(i);
  }
  server_.set_manifest(listed);
  // The manifest still lists four files while the server lacks f3.pak, so the run ends with a 404
  // part-way and leaves a download to continue.
  auto without_third = all;
  without_third.erase("f3.pak");
  start(without_third);
  EXPECT_EQ(update_client(cfg_, fast()).error(), "Файл не найден на сервере (HTTP 404): f3.pak");
  ASSERT_TRUE(fs::exists(dir_ / "f1.pak"));
  const auto interrupted = interrupted_download(dir_.path());
  ASSERT_TRUE(interrupted.has_value());
  // The record keeps the size of the whole download, 4, not the number of files still to come.
  EXPECT_EQ(interrupted->files, 4u);
  const auto table = make_command_table({});
  EXPECT_EQ(table.dispatch("interrupted_download", {{"cfg", to_json(cfg_)}}).value()["files"], Json(4));

  PatchServer whole;
  whole.set_manifest(listed);
  whole.start(all);
  cfg_.manifest_url = whole.url("/patches/manifest.json");
  cfg_.patch_base_url = whole.url("/patches");
  std::mutex mutex;
  std::vector<RunProgress> seen;
  // Reports may arrive from another thread than the test's, so the callback collects them under a
  // lock.
  RunControl control(
      [&](const RunProgress& progress) {
        std::lock_guard lock(mutex);
        seen.push_back(progress);
      },
      0ms);
  ASSERT_TRUE(update_client(cfg_, fast(), control).has_value());
  // Must come before the loop, which reads `seen` without the lock and needs the final report to
  // be in it.
  control.flush();
  std::uint64_t last_done = 0;
  bool transferring = false;
  for (const RunProgress& progress : seen) {
    // Reports of other phases are left out: the figures compared here are those of the transfer
    // and the installation.
    if (progress.phase != RunPhase::Downloading && progress.phase != RunPhase::Installing) continue;
    transferring = true;
    EXPECT_EQ(progress.files_total, 4u);
    // Equal is allowed, because several reports can arrive while the same file is in progress;
    // going back is not.
    EXPECT_GE(progress.files_done, last_done);
    // What the first run installed is done from the first report on.
    EXPECT_GE(progress.files_done, 2u);
    last_done = progress.files_done;
  }
  // Without this the loop would pass even if it had skipped every report.
  EXPECT_TRUE(transferring);
  EXPECT_EQ(last_done, 4u);
  // Completing the download clears the record, and the command then answers null instead of an
  // object.
  EXPECT_FALSE(interrupted_download(dir_.path()).has_value());
  EXPECT_EQ(table.dispatch("interrupted_download", {{"cfg", to_json(cfg_)}}).value(), Json(nullptr));
}

// The configured client folder exists but is a plain file. Both runs pass on the system's error,
// and the player's file must survive them unchanged.
TEST_F(ClientRunsTest, AClientFolderThatIsAFile) {
  server_.set_manifest({{"a.pak", platform::sha256_hex("a")}});
  start({{"a.pak", "a"}});
  write_file(dir_ / "client", "plain file");
  cfg_.client_dir = (dir_ / "client").string();
  EXPECT_EQ(download_run().error(), "Not a directory (os error 20)");
  EXPECT_EQ(repair_run().error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file(dir_ / "client"), "plain file");
}

// The interface gets a run's text as a JSON string and a run's error word for word, the same as a
// direct call gives.
TEST_F(ClientRunsTest, TheCommandsAnswerTheRunsText) {
  server_.set_manifest({{"a.pak", platform::sha256_hex("a")}});
  start({{"a.pak", "a"}});
  const auto table = make_command_table({});
  EXPECT_EQ(table.dispatch("download_missing_files", {{"cfg", to_json(cfg_)}}).value(),
            Json("Скачано новых файлов: 1"));
  EXPECT_EQ(table.dispatch("repair_client", {{"cfg", to_json(cfg_)}}).value(),
            Json("Починено / обновлено файлов: 0"));
  cfg_.client_dir = (dir_ / "absent/deeper").string();
  EXPECT_EQ(table.dispatch("repair_client", {{"cfg", to_json(cfg_)}}).error(),
            "Папка клиента не существует: " + cfg_.client_dir);
}

}  // namespace
}  // namespace nk
