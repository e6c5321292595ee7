// The update engine against a file server on loopback whose every answer the test controls:
// resume, validators, retries, the rate cap, the disk-space plan, the earliest failure, the
// folder lock, backups, declared sizes, the launcher's own folders and stopping a run.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <future>
#include <set>
#include <thread>

#include "core/log_notes.hpp"
#include "support/one_file_install.hpp"
#include "client/verifier.hpp"
#include "client/folder/client_folder.hpp"
#include "client/chunks/chunk_index.hpp"
#include "client/client_runs.hpp"
#include "client/plan/download_record.hpp"
#include "client/folder/own_names.hpp"
#include "client/transfer/transfer_session.hpp"
#include "client/plan/update_plan.hpp"
#include "platform/sha256.hpp"
#include "platform/file.hpp"
#include "support/range_file_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::download_file;
using test::RangeFileServer;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string pattern(std::size_t size, char seed) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + (i * 31 + i / 7) % 251);
  return content;
}

// Bytes without repeats, as game archives are: content-defined chunks need them.
std::string noise(std::size_t size, std::uint64_t state) {
  std::string content(size, '\0');
  for (char& c : content) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    c = static_cast<char>(state >> 56);
  }
  return content;
}

std::string chunk_index_of(const fs::path& scratch, const std::string& content) {
  write_file(scratch, content);
  std::string index = encode_chunk_index(*index_file(scratch));
  fs::remove(scratch);
  return index;
}

struct Entry {
  std::string path;
  std::string content;  // what the manifest's digest and size describe
  std::optional<std::size_t> size = std::nullopt;  // declared; the content's size when absent
};

class UpdateEngineTest : public ::testing::Test {
 protected:
  RunControl unwatched;  // for the checks nobody follows
  void publish(const std::vector<Entry>& entries) {
    Json files = Json::array();
    for (const Entry& e : entries) {
      files.push_back({{"path", e.path}, {"sha256", platform::sha256_hex(e.content)}, {"size", e.size.value_or(e.content.size())}});
    }
    publish_manifest(std::move(files));
  }
  void publish_manifest(Json files) {
    manifest_.set_content(dump_compact(Json{{"files", std::move(files)}}));
    cfg_ = default_launcher_config();
    cfg_.client_dir = dir_.str();
    cfg_.manifest_url = manifest_.url();
    cfg_.patch_base_url = files_.url("/patches");
  }
  // Publishes "big.pak" with `content`, its chunk index and a declared size.
  void publish_chunked(const std::string& content, std::size_t declared_size) {
    files_.set("/patches/.chunks/big", served(chunk_index_of(dir_ / "index-source", content)));
    files_.set("/patches/big.pak", served(content));
    const Json entry = {{"path", "big.pak"}, {"sha256", platform::sha256_hex(content)}, {"size", declared_size},
                        {"chunks", ".chunks/big"}};
    publish_manifest(Json::array({entry}));
  }
  RangeFileServer::File served(std::string content, std::string etag = "\"v1\"") {
    RangeFileServer::File file;
    file.content = std::move(content);
    file.etag = std::move(etag);
    return file;
  }
  TransferOptions options(int attempts = 3) const {
    TransferOptions o;
    o.manifest = platform::http::options_with_time_limit(5000ms);
    o.files = platform::http::options_with_time_limit(5000ms);
    o.attempts = attempts;
    o.retry_pause = 20ms;
    return o;
  }
  // The partial files; the record of the download they belong to is not one.
  std::vector<std::string> parts() const {
    std::vector<std::string> names;
    if (!fs::exists(dir_ / ".tmp_download")) return names;
    for (const auto& item : fs::directory_iterator(dir_ / ".tmp_download")) {
      const std::string name = item.path().filename().string();
      if (name != kDownloadRecordName && name != kFolderLockName) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The manifest comes from a server of its own, so the file server sees file requests only.
  struct ManifestServer {
    ManifestServer() {
      server.routes().Get("/manifest.json", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex);
        response.set_content(text, "application/json");
      });
      server.start();
    }
    void set_content(std::string t) {
      std::lock_guard lock(mutex);
      text = std::move(t);
    }
    std::string url() const { return server.url("/manifest.json"); }
    test::TestHttpServer server;
    std::mutex mutex;
    std::string text = "{}";
  };

  TempDir dir_;
  RangeFileServer files_;
  ManifestServer manifest_;
  LauncherConfig cfg_;
};

TEST_F(UpdateEngineTest, ABrokenTransferContinuesWhereItStoppedAndANewValidatorStartsOver) {
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  const std::string content = pattern(kSize, 'a');
  publish({{"data/big.pak", content}});
  auto cut = served(content);
  cut.drop_after = kSize / 2;
  cut.drops = 1;
  files_.set("/patches/data/big.pak", cut);

  // One attempt only: the run fails with the cut, and keeps the half it received.
  auto first = download_missing_files(cfg_, options(1));
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("transfer closed with")) << first.error();
  EXPECT_FALSE(fs::exists(dir_ / "data/big.pak"));
  const std::string name = part_file_name("data/big.pak");
  EXPECT_EQ(parts(), (std::vector<std::string>{name, name + ".meta"}));
  EXPECT_EQ(fs::file_size(dir_ / ".tmp_download" / name), kSize / 2);

  // The next run asks for the rest and receives only that.
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 1");
  EXPECT_EQ(read_file(dir_ / "data/big.pak"), content);
  EXPECT_EQ(files_.served("/patches/data/big.pak"), kSize);
  EXPECT_EQ(files_.request_lines().back(), "GET /patches/data/big.pak HTTP/1.1 bytes=2097152- If-Range: \"v1\"");
  EXPECT_TRUE(parts().empty());

  // Partial files of entries the manifest no longer lists are removed by the next run.
  write_file(dir_ / ".tmp_download" / part_file_name("gone.pak"), "half");
  write_file(dir_ / ".tmp_download" / (part_file_name("gone.pak") + ".meta"), "{}");
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 0");
  EXPECT_TRUE(parts().empty());

  // Within one run, a cut is survived by continuing too.
  fs::remove(dir_ / "data/big.pak");
  cut.drops = 1;
  files_.set("/patches/data/big.pak", cut);
  const std::size_t before = files_.served("/patches/data/big.pak");
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 1");
  EXPECT_EQ(files_.served("/patches/data/big.pak") - before, kSize);

  // The server's file got a new validator: the half kept is worthless, the file comes whole.
  fs::remove(dir_ / "data/big.pak");
  cut.drops = 1;
  files_.set("/patches/data/big.pak", cut);
  ASSERT_FALSE(download_missing_files(cfg_, options(1)));
  files_.set("/patches/data/big.pak", served(content, "\"v2\""));
  const std::size_t at_cut = files_.served("/patches/data/big.pak");
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 1");
  EXPECT_EQ(files_.served("/patches/data/big.pak") - at_cut, kSize);
  EXPECT_EQ(read_file(dir_ / "data/big.pak"), content);
}

// The writer makes a part file with its first block, so a part that cannot be made shows up
// there: it still fails the run with the system's own text, and installs nothing.
TEST_F(UpdateEngineTest, APartFileThatCannotBeMadeFailsTheRunWithTheSystemsText) {
  const std::string large = pattern(600 * 1024, 'l');
  publish({{"small.pak", "small"}, {"large.pak", large}});
  files_.set("/patches/small.pak", served("small"));
  files_.set("/patches/large.pak", served(large));
  for (const char* name : {"small.pak", "large.pak"}) {
    write_file(dir_ / ".tmp_download" / part_file_name(name) / "in the way", "x");
  }
  EXPECT_EQ(download_missing_files(cfg_, options()).error(), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(dir_ / "small.pak"));

  fs::remove_all(dir_ / ".tmp_download" / part_file_name("small.pak"));
  EXPECT_EQ(download_missing_files(cfg_, options()).error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(dir_ / "small.pak"), "small");
  EXPECT_FALSE(fs::exists(dir_ / "large.pak"));
}

TEST_F(UpdateEngineTest, TransientFailuresAreRetriedTwiceAndTheThirdFailsWithItsCause) {
  const std::string content = pattern(200 * 1024, 'r');
  publish({{"a.pak", content}});
  struct Case {
    std::vector<int> statuses;
    int drops;
    std::string retry_after;
    std::string error_start;  // empty: the run succeeds
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {{503, 503}, 0, "", "", 3},
      {{503, 503, 503}, 0, "", "HTTP 503 Service Unavailable", 3},
      {{500, 408}, 0, "", "", 3},
      {{}, 2, "", "", 3},
      {{}, 3, "", "transfer closed with", 3},
      {{429}, 0, "1", "", 2},
      // A lasting error status says what the server answered, for the file it answered it for.
      {{404}, 0, "", "Файл не найден на сервере (HTTP 404): a.pak", 1},
      {{410}, 0, "", "Файл не найден на сервере (HTTP 410): a.pak", 1},
      {{403}, 0, "", "Сервер не дал доступа к файлу (HTTP 403): a.pak", 1},
      {{400}, 0, "", "Сервер ответил ошибкой на запрос файла (HTTP 400): a.pak", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.statuses.size() << " statuses, " << c.drops << " drops");
    fs::remove(dir_ / "a.pak");
    auto file = served(content, "");
    file.statuses = c.statuses;
    file.drops = c.drops;
    file.drop_after = 1000;
    file.retry_after = c.retry_after;
    files_.set("/patches/a.pak", file);
    const std::size_t before = files_.request_lines().size();
    const auto started = std::chrono::steady_clock::now();
    auto result = download_missing_files(cfg_, options());
    EXPECT_EQ(files_.request_lines().size() - before, c.requests);
    if (c.error_start.empty()) {
      EXPECT_EQ(result.value(), "Скачано новых файлов: 1");
      EXPECT_EQ(read_file(dir_ / "a.pak"), content);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
      EXPECT_FALSE(fs::exists(dir_ / "a.pak"));
    }
    if (!c.retry_after.empty()) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 950ms);
    }
  }
}

TEST_F(UpdateEngineTest, TheRateCapHoldsForTheWholeRun) {
  constexpr std::size_t kCapKiB = 300;
  const std::string one = pattern(450 * 1024, 'x');
  const std::string two = pattern(450 * 1024, 'y');
  publish({{"one.pak", one}, {"two.pak", two}});
  files_.set("/patches/one.pak", served(one));
  files_.set("/patches/two.pak", served(two));
  cfg_.download_limit_kib = kCapKiB;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 2");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double rate = static_cast<double>(one.size() + two.size()) / 1024 / seconds;
  EXPECT_LE(rate, kCapKiB * 1.1) << seconds << " s";
  EXPECT_GE(rate, kCapKiB * 0.8) << seconds << " s";
}

TEST_F(UpdateEngineTest, OfTwoFailingFilesTheEarlierIsReported) {
  const std::string big = pattern(2 * 1024 * 1024, 'b');
  publish({{"f1.pak", "one"}, {"f2.pak", big}, {"f3.pak", "three"}, {"f4.pak", "four"}});
  files_.set("/patches/f1.pak", served("one"));
  files_.set("/patches/f2.pak", served(pattern(2 * 1024 * 1024, 'B')));  // slow to fail: it arrives whole first
  files_.set("/patches/f3.pak", served("three"));
  files_.set("/patches/f4.pak", served("FOUR"));
  auto result = download_missing_files(cfg_, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "SHA256 не совпал после загрузки: f2.pak");
  EXPECT_EQ(read_file(dir_ / "f1.pak"), "one");
  EXPECT_FALSE(fs::exists(dir_ / "f2.pak"));
  EXPECT_FALSE(fs::exists(dir_ / "f4.pak"));
}

TEST_F(UpdateEngineTest, ARunThatDoesNotFitFailsBeforeWritingAnything) {
  const fs::path small = dir_ / "small-disk";
  fs::create_directories(small);
  if (::mount("nk-test", small.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};

  const std::string content = pattern(3 * 1000 * 1000, 'd');
  publish({{"a.pak", "small"}, {"big.pak", content}});
  files_.set("/patches/a.pak", served("small"));
  files_.set("/patches/big.pak", served(content));
  cfg_.client_dir = (small / "client").string();
  fs::create_directories(small / "client");
  auto result = download_missing_files(cfg_, options());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Недостаточно места на диске: нужно 3.0 МБ, свободно ")) << result.error();
  EXPECT_TRUE(result.error().ends_with(" МБ")) << result.error();
  // Nothing but the run's lock: no data, no part file.
  std::vector<fs::path> written(fs::directory_iterator(small / "client"), fs::directory_iterator());
  EXPECT_EQ(written, std::vector<fs::path>{small / "client" / kTempFolderName});
  EXPECT_TRUE(parts().empty());
  EXPECT_TRUE(files_.request_lines().empty());
  EXPECT_EQ(disk_space_text(3'004'000'000, 1'234'567'890), "Недостаточно места на диске: нужно 3.00 ГБ, свободно 1.23 ГБ");
  // Below 0.01 GB a figure is in MB, so a small update never reads "нужно 0.00 ГБ".
  EXPECT_EQ(disk_space_text(3'700'000, 1'900'000), "Недостаточно места на диске: нужно 3.7 МБ, свободно 1.9 МБ");
  EXPECT_EQ(disk_space_text(12'000'000, 9'999'999), "Недостаточно места на диске: нужно 0.01 ГБ, свободно 10.0 МБ");

  // What a partial file already holds is not needed again: a run that fits only thanks to it
  // goes on (the part, without a record to continue it, then makes room for the whole file).
  const std::string resumed = pattern(1500 * 1000, 'r');
  publish({{"r0.pak", resumed}});
  files_.set("/patches/r0.pak", served(resumed));
  cfg_.client_dir = (small / "client").string();
  fs::create_directories(small / "client" / kTempFolderName);
  write_file(small / "client" / kTempFolderName / part_file_name("r0.pak"), resumed.substr(0, 1200 * 1000));
  const auto fitted = download_missing_files(cfg_, options());
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_EQ(read_file(small / "client/r0.pak"), resumed);
  fs::remove(small / "client/r0.pak");

  // A backup copy that meets a full disk says so and leaves no partial backup behind.
  write_file(small / "client/old.pak", pattern(1200 * 1000, 'o'));
  const auto copied = platform::copy_file_new(small / "client/old.pak", small / "client/backup.pak");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(small / "client/backup.pak"));
  fs::remove(small / "client/old.pak");

  // A backup kept under a second name takes no space: a repair that fits only thanks to that
  // goes through, and the same repair of a file that has another name (so it must be copied)
  // does not fit.
  const std::string old_content = pattern(1000 * 1000, 'o');
  const std::string new_content = pattern(700 * 1000, 'n');
  write_file(small / "client/r.pak", old_content);
  publish({{"r.pak", new_content}});
  files_.set("/patches/r.pak", served(new_content));
  cfg_.client_dir = (small / "client").string();
  fs::create_hard_link(small / "client/r.pak", small / "client/r-elsewhere.pak");
  const auto refused = repair_client(cfg_, options());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Недостаточно места на диске")) << refused.error();
  fs::remove(small / "client/r-elsewhere.pak");
  const auto repaired = repair_client(cfg_, options());
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(read_file(small / "client/r.pak"), new_content);
  const fs::path backups = small / "client/_backup_before_update";
  ASSERT_TRUE(fs::is_directory(backups));
  EXPECT_EQ(read_file(fs::directory_iterator(backups)->path() / "r.pak"), old_content);
}

TEST_F(UpdateEngineTest, ASecondRunOnTheSameFolderIsRefusedAtOnce) {
  publish({{"a.pak", "a"}});
  files_.set("/patches/a.pak", served("a"));
  {
    auto held = lock_client_folder(dir_.path());
    ASSERT_TRUE(held);
    EXPECT_EQ(download_missing_files(cfg_, options()).error(), kClientFolderBusy);
    EXPECT_EQ(repair_client(cfg_, options()).error(), kClientFolderBusy);
    EXPECT_EQ(download_file(cfg_, "a.pak", platform::sha256_hex("a"), false, options()).error(), kClientFolderBusy);
    EXPECT_FALSE(fs::exists(dir_ / "a.pak"));
  }
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 1");
}

TEST_F(UpdateEngineTest, ABackupNeverReplacesAnotherBackup) {
  publish({});
  write_file(dir_ / "a.pak", "player's own");
  for (const std::string version : {"v1", "v2", "v3"}) {
    files_.set("/patches/a.pak", served(version));
    ASSERT_TRUE(download_file(cfg_, "a.pak", platform::sha256_hex(version), false, options()));
  }
  std::multiset<std::string> kept;
  for (const auto& stamp : fs::directory_iterator(dir_ / "_backup_before_update")) kept.insert(read_file(stamp.path() / "a.pak"));
  EXPECT_EQ(kept, (std::multiset<std::string>{"player's own", "v1", "v2"}));
  EXPECT_EQ(read_file(dir_ / "a.pak"), "v3");
}

TEST_F(UpdateEngineTest, ABodyLongerThanTheDeclaredSizeIsRefused) {
  const std::string body = pattern(300 * 1024, 'l');
  for (const std::size_t claimed : {std::size_t{0}, RangeFileServer::kNoLength}) {
    SCOPED_TRACE(claimed);
    publish({{"x.pak", body, 1000}});
    auto file = served(body);
    file.claimed_length = claimed;
    files_.set("/patches/x.pak", file);
    auto result = download_missing_files(cfg_, options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Размер файла больше указанного в manifest: x.pak");
    EXPECT_FALSE(fs::exists(dir_ / "x.pak"));
    EXPECT_TRUE(parts().empty());
  }
}

TEST_F(UpdateEngineTest, TheLaunchersOwnFoldersMustBeRealFoldersButPlayersLinksWork) {
  publish({{"data/x.pak", "x"}});
  files_.set("/patches/data/x.pak", served("x"));
  TempDir elsewhere;
  // The player moved the data folder elsewhere inside the client folder and linked it.
  fs::create_directories(dir_ / "moved/data");
  fs::create_directory_symlink(dir_ / "moved/data", dir_ / "data");
  for (const std::string own : {".tmp_download", "_backup_before_update"}) {
    SCOPED_TRACE(own);
    fs::remove_all(dir_ / ".tmp_download");
    fs::remove_all(dir_ / "_backup_before_update");
    write_file(dir_ / "moved/data/x.pak", "old");
    fs::create_directory_symlink(elsewhere.path(), dir_ / own);
    auto result = repair_client(cfg_, options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Служебная папка " + own + " в папке клиента должна быть обычной папкой, а не ссылкой или файлом");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(read_file(dir_ / "moved/data/x.pak"), "old");
    fs::remove(dir_ / own);
  }
  EXPECT_EQ(repair_client(cfg_, options()).value(), "Починено / обновлено файлов: 1");
  EXPECT_EQ(read_file(dir_ / "moved/data/x.pak"), "x");
  EXPECT_TRUE(fs::is_symlink(dir_ / "data"));
}

TEST_F(UpdateEngineTest, AStopMidTransferAnswersWithinASecondAndTheNextRunContinues) {
  constexpr std::size_t kSize = 3 * 1024 * 1024;
  const std::string content = pattern(kSize, 's');
  publish({{"slow.pak", content}});
  files_.set("/patches/slow.pak", served(content));
  files_.set_pace(1024 * 1024);
  std::vector<RunPhase> phases;
  std::mutex mutex;
  RunControl control([&](const RunProgress& progress) {
    std::lock_guard lock(mutex);
    if (phases.empty() || phases.back() != progress.phase) phases.push_back(progress.phase);
  });
  auto run = std::async(std::launch::async, [&] { return download_missing_files(cfg_, options(), control); });
  std::this_thread::sleep_for(1000ms);
  const auto asked = std::chrono::steady_clock::now();
  control.cancel();
  auto result = run.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kRunStopped);
  EXPECT_FALSE(fs::exists(dir_ / "slow.pak"));
  const std::size_t kept = fs::file_size(dir_ / ".tmp_download" / part_file_name("slow.pak"));
  EXPECT_GT(kept, 0u);

  files_.set_pace(0);
  RunControl second([&](const RunProgress& progress) {
    std::lock_guard lock(mutex);
    if (phases.empty() || phases.back() != progress.phase) phases.push_back(progress.phase);
  });
  EXPECT_EQ(download_missing_files(cfg_, options(), second).value(), "Скачано новых файлов: 1");
  EXPECT_EQ(read_file(dir_ / "slow.pak"), content);
  EXPECT_LE(files_.served("/patches/slow.pak"), kSize + 512 * 1024);  // what was in flight at the stop
  std::lock_guard lock(mutex);
  EXPECT_EQ(phases, (std::vector<RunPhase>{RunPhase::Manifest, RunPhase::Checking, RunPhase::Downloading,
                                           RunPhase::Manifest, RunPhase::Checking, RunPhase::Downloading,
                                           RunPhase::Installing}));
}

// A changed file with a chunk index is rebuilt from the present file and only the changed
// chunks; a server that ignores ranges gets the whole file; wrong range bytes are refused by
// the digest and nothing is replaced.
TEST_F(UpdateEngineTest, AChangedFileWithAChunkIndexFetchesOnlyTheChangedChunks) {
  const std::string old_content = noise(3 << 20, 12345);
  // An insert changes the size, so the plan starts cutting the old file at once; an overwrite
  // keeps it, so the cutting waits for the plan's digest.
  std::string inserted = old_content;
  inserted.insert(inserted.size() / 2, std::string(5000, 'x'));
  // Changes in several places need several ranges, fetched at once.
  std::string scattered = old_content;
  for (std::size_t at : {scattered.size() / 5, scattered.size() / 2, scattered.size() * 4 / 5}) {
    scattered.insert(at, std::string(3000, 'y'));
  }
  std::string overwritten = old_content;
  overwritten.replace(overwritten.size() / 2, 5000, std::string(5000, 'x'));
  const auto index_of = [&](const std::string& content) { return chunk_index_of(dir_ / "index-source", content); };

  struct Case {
    const char* name;
    const std::string* new_content;
    bool ignore_ranges;
    bool tampered;
    bool flaky = false;  // a 503, then answers cut short: retried, and resumed where they stopped
    const char* note = nullptr;  // the diagnostics log's word on a whole download
  };
  for (const Case c : {Case{"ranges", &inserted, false, false}, Case{"same size", &overwritten, false, false},
                       Case{"no ranges", &inserted, true, false, false, "delta big.pak: whole file, the ranges were not served"},
                       Case{"tampered", &inserted, false, true}, Case{"flaky", &scattered, false, false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string& new_content = *c.new_content;
    TempDir dir;
    write_file(dir / "big.pak", old_content);
    RangeFileServer::File file = served(new_content);
    file.ignore_ranges = c.ignore_ranges;
    if (c.tampered) file.content[new_content.size() / 2 + 10] ^= 1;
    if (c.flaky) {
      file.statuses = {503};
      file.drop_after = 10000;
      file.drops = 2;
    }
    files_.set("/patches/big.pak", file);
    files_.set("/patches/.chunks/big", served(index_of(new_content)));
    const Json entry = {{"path", "big.pak"}, {"sha256", platform::sha256_hex(new_content)}, {"size", new_content.size()},
                        {"chunks", ".chunks/big"}};
    manifest_.set_content(dump_compact(Json{{"files", Json::array({entry})}}));
    LauncherConfig cfg = default_launcher_config();
    cfg.client_dir = dir.str();
    cfg.manifest_url = manifest_.url();
    cfg.patch_base_url = files_.url("/patches");
    const std::size_t served_before = files_.served("/patches/big.pak");
    const std::size_t requests_before = files_.request_lines().size();

    (void)take_log_notes();
    const auto answer = repair_client(cfg, options(c.flaky ? 3 : 1));
    std::vector<std::string> whole_notes;
    for (std::string& note : take_log_notes()) {
      if (note.find("whole file") != std::string::npos) whole_notes.push_back(std::move(note));
    }
    EXPECT_EQ(whole_notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
    const std::size_t served_now = files_.served("/patches/big.pak") - served_before;
    if (c.tampered) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "SHA256 не совпал после загрузки: big.pak");
      EXPECT_TRUE(test::read_file(dir / "big.pak") == old_content) << "the target was replaced";
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(test::read_file(dir / "big.pak") == new_content);
    if (c.flaky) {
      // A range cut after 10,000 bytes is asked for again from there, not from its start.
      std::set<std::string> asked;
      const auto lines = files_.request_lines();
      for (std::size_t i = requests_before; i < lines.size(); ++i) {
        unsigned long long first = 0, last = 0;
        if (std::sscanf(lines[i].c_str(), "GET /patches/big.pak HTTP/1.1 bytes=%llu-%llu", &first, &last) == 2) {
          asked.insert(std::to_string(first) + "-" + std::to_string(last));
        }
      }
      const bool resumed = std::ranges::any_of(asked, [&](const std::string& range) {
        const auto dash = range.find('-');
        const auto resumed_at = std::to_string(std::stoull(range.substr(0, dash)) + 10000) + range.substr(dash);
        return asked.contains(resumed_at);
      });
      EXPECT_TRUE(resumed) << "no range went on where its cut answer stopped";
    }
    if (c.ignore_ranges) {
      EXPECT_GE(served_now, new_content.size());  // the whole file, once the ranges were refused
    } else {
      EXPECT_LT(served_now, new_content.size() / 10);
    }
  }
}

// A file whose size differs from the manifest's is not read for its digest while the plan
// runs: the chunk index proves the change. When the index cannot (here the manifest's size is
// wrong, so the index does not match it), the digest is read after all, and a file with the
// right digest counts as in order: nothing is fetched or replaced.
TEST_F(UpdateEngineTest, AFileWithTheRightDigestButAnotherSizeIsLeftAlone) {
  const std::string content = pattern(2 << 20, 'q');
  write_file(dir_ / "big.pak", content);
  publish_chunked(content, content.size() + 1);

  EXPECT_EQ(repair_client(cfg_, options()).value(), "Починено / обновлено файлов: 0");
  EXPECT_EQ(files_.served("/patches/big.pak"), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "_backup_before_update"));
}

// A delta update shows its progress, stops within a second when asked, leaves the target as
// it was and no scraps behind, and the next run does it again.
TEST_F(UpdateEngineTest, ADeltaUpdateReportsProgressAndStopsWhenAsked) {
  const std::string old_content = noise(3 << 20, 99);
  std::string new_content = old_content;
  new_content.insert(new_content.size() / 3, std::string(40000, 'z'));
  write_file(dir_ / "big.pak", old_content);
  publish_chunked(new_content, new_content.size());
  files_.set_pace(32 * 1024);

  std::mutex mutex;
  std::optional<RunProgress> downloading;
  RunControl control([&](const RunProgress& progress) {
    std::lock_guard lock(mutex);
    if (progress.phase == RunPhase::Downloading) downloading = progress;
  });
  auto run = std::async(std::launch::async, [&] { return repair_client(cfg_, options(), control); });
  std::this_thread::sleep_for(1000ms);
  const auto asked = std::chrono::steady_clock::now();
  control.cancel();
  const auto result = run.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kRunStopped);
  EXPECT_TRUE(read_file(dir_ / "big.pak") == old_content);
  EXPECT_EQ(parts(), std::vector<std::string>{});
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(downloading);
    EXPECT_EQ(downloading->current, std::vector<std::string>{"big.pak"});
    EXPECT_EQ(downloading->bytes_total, new_content.size());
    EXPECT_GT(downloading->bytes_done, 0u);  // the copied chunks before the change
    EXPECT_LT(downloading->bytes_done, new_content.size());
  }

  files_.set_pace(0);
  const std::size_t served_before = files_.served("/patches/big.pak");
  EXPECT_EQ(repair_client(cfg_, options()).value(), "Починено / обновлено файлов: 1");
  EXPECT_TRUE(read_file(dir_ / "big.pak") == new_content);
  EXPECT_LT(files_.served("/patches/big.pak") - served_before, new_content.size() / 10);
}

// A delta update keeps the new version's chunk index; the next update of that file takes its
// chunks from there instead of cutting the file, and drops the index of the version it
// replaced. A kept index that no longer fits the file only costs the whole download.
TEST_F(UpdateEngineTest, AKeptChunkIndexStandsInForCuttingTheFileAgain) {
  TempDir state;
  test::ScopedEnv state_home("XDG_STATE_HOME", state.str().c_str());
  const fs::path kept = state / "NorvexKaelisLauncher" / "chunk-indexes";
  const std::string v1 = noise(3 << 20, 7);
  std::string v2 = v1;
  v2.insert(v2.size() / 4, std::string(9000, 'a'));
  // Overwrites keep the size: only the kept index says such a file changed without reading it.
  std::string v3 = v2;
  v3.replace(v3.size() * 3 / 4, 7000, std::string(7000, 'b'));
  std::string v4 = v3;
  v4.replace(v4.size() / 2, 5000, std::string(5000, 'c'));

  const auto update_to = [&](const std::string& content) {
    publish_chunked(content, content.size());
    const std::size_t before = files_.served("/patches/big.pak");
    EXPECT_EQ(repair_client(cfg_, options()).value(), "Починено / обновлено файлов: 1");
    EXPECT_TRUE(read_file(dir_ / "big.pak") == content);
    return files_.served("/patches/big.pak") - before;
  };
  const auto kept_digests = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(kept)) names.insert(entry.path().filename().string());
    return names;
  };
  // The launcher's start-up check remembers the file once its last change is a second old.
  const auto start_up_check = [&] {
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(verify_client(cfg_, options().manifest, unwatched, CheckMode::Quick));
  };
  // A file downloaded whole keeps its index too, so the first update after it needs no cut.
  EXPECT_EQ(update_to(v1), v1.size());
  EXPECT_EQ(kept_digests(), std::set<std::string>{platform::sha256_hex(v1)});
  start_up_check();
  EXPECT_LT(update_to(v2), v2.size() / 10);
  EXPECT_EQ(kept_digests(), std::set<std::string>{platform::sha256_hex(v2)});
  start_up_check();
  EXPECT_LT(update_to(v3), v3.size() / 10);
  EXPECT_EQ(kept_digests(), std::set<std::string>{platform::sha256_hex(v3)});

  // A kept index whose chunks are not the file's: the assembly fails its digest, and the
  // file comes whole instead of failing the run.
  ChunkIndex wrong = *decode_chunk_index(read_file(kept / platform::sha256_hex(v3)));
  std::swap(wrong.chunks[0], wrong.chunks[1]);  // each now claims the other's bytes
  write_file(kept / platform::sha256_hex(v3), encode_chunk_index(wrong));
  start_up_check();
  EXPECT_GE(update_to(v4), v4.size());
  EXPECT_EQ(kept_digests(), std::set<std::string>{platform::sha256_hex(v4)});
}

TEST_F(UpdateEngineTest, ANewFileIsBuiltFromTheChunksOfAnotherFileTheLauncherInstalled) {
  TempDir state;
  test::ScopedEnv state_home("XDG_STATE_HOME", state.str().c_str());
  const std::string base = noise(3 << 20, 11);
  std::string extra = base.substr(base.size() / 3);  // a new archive holding much of the old one
  extra.insert(extra.size() / 2, std::string(8000, 'x'));
  const auto chunked = [&](const std::string& name, const std::string& content) {
    files_.set("/patches/.chunks/" + name, served(chunk_index_of(dir_ / ("index-" + name), content)));
    files_.set("/patches/" + name, served(content));
    return Json{{"path", name}, {"sha256", platform::sha256_hex(content)}, {"size", content.size()}, {"chunks", ".chunks/" + name}};
  };
  publish_manifest(Json::array({chunked("base.pak", base)}));
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 1");
  std::this_thread::sleep_for(1100ms);  // the start-up check vouches only for a second-old file
  ASSERT_TRUE(verify_client(cfg_, options().manifest, unwatched, CheckMode::Quick));
  const auto base_status = platform::file_status(dir_ / "base.pak");

  publish_manifest(Json::array({chunked("base.pak", base), chunked("extra.pak", extra)}));
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 1");
  EXPECT_TRUE(read_file(dir_ / "extra.pak") == extra);
  // The cut into the old content and the insert cost a few chunks each; the rest is copied.
  EXPECT_LT(files_.served("/patches/extra.pak"), extra.size() / 4);
  EXPECT_TRUE(*platform::file_status(dir_ / "base.pak") == *base_status);  // only read

  // A kept index whose chunks are not its file's: the digest refuses the assembly and the file
  // comes whole; the run does not fail.
  fs::remove(dir_ / "extra.pak");
  const fs::path kept = state / "NorvexKaelisLauncher" / "chunk-indexes" / platform::sha256_hex(base);
  ChunkIndex wrong = *decode_chunk_index(read_file(kept));
  std::swap(wrong.chunks[wrong.chunks.size() / 2], wrong.chunks[wrong.chunks.size() / 2 + 1]);
  write_file(kept, encode_chunk_index(wrong));
  const std::size_t before = files_.served("/patches/extra.pak");
  EXPECT_EQ(download_missing_files(cfg_, options()).value(), "Скачано новых файлов: 1");
  EXPECT_TRUE(read_file(dir_ / "extra.pak") == extra);
  EXPECT_GE(files_.served("/patches/extra.pak") - before, extra.size());
}

}  // namespace
}  // namespace nk

namespace nk {
namespace {

// Every wait for a server ends within a second of a stop: the manifest fetch of both checks,
// the manifest fetch of a run, and a delta update's wait for its chunk index. Each server here
// takes the request and never answers.
TEST_F(UpdateEngineTest, AStopEndsEveryWaitForASilentServerWithinASecond) {
  RangeFileServer::File silent;
  silent.silent = true;
  files_.set("/silent/manifest.json", silent);
  files_.set("/patches/.chunks/big", silent);
  const std::string old_content = noise(1 << 20, 7);
  std::string new_content = old_content;
  new_content.insert(1000, "changed");
  write_file(dir_ / "big.pak", old_content);
  publish_chunked(new_content, new_content.size());
  files_.set("/patches/.chunks/big", silent);
  LauncherConfig silent_manifest = cfg_;
  silent_manifest.manifest_url = files_.url("/silent/manifest.json");
  TransferOptions slow_limits = options();
  slow_limits.manifest = platform::http::options_with_time_limit(20'000ms);
  slow_limits.files = platform::http::options_with_time_limit(20'000ms);

  struct Case {
    std::string name;
    std::function<std::string(RunControl&)> run;
  };
  const std::vector<Case> cases = {
      {"verify_client", [&](RunControl& control) {
         auto report = verify_client(silent_manifest, slow_limits.manifest, control, CheckMode::Full);
         return report ? std::string("finished") : report.error();
       }},
      {"quick_check_client", [&](RunControl& control) {
         auto report = verify_client(silent_manifest, slow_limits.manifest, control, CheckMode::Quick);
         return report ? std::string("finished") : report.error();
       }},
      {"repair_client's manifest", [&](RunControl& control) {
         auto ran = repair_client(silent_manifest, slow_limits, control);
         return ran ? *ran : ran.error();
       }},
      {"repair_client's chunk index", [&](RunControl& control) {
         auto ran = repair_client(cfg_, slow_limits, control);
         return ran ? *ran : ran.error();
       }},
  };
  for (const Case& c : cases) {
    RunControl control;
    auto run = std::async(std::launch::async, [&] { return c.run(control); });
    std::this_thread::sleep_for(500ms);
    const auto asked = std::chrono::steady_clock::now();
    control.cancel();
    EXPECT_EQ(run.get(), kRunStopped) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms) << c.name;
  }
  EXPECT_TRUE(read_file(dir_ / "big.pak") == old_content);
}

// A server that takes the request and never answers, one that trickles, and one that cuts every
// answer after a byte (each attempt moving the file on) are all given up on, with the text
// that the server is too slow. The test's low-speed rule is short; the product's is 1 KiB/s
// for 30 s.
TEST_F(UpdateEngineTest, AStalledOrTricklingServerIsGivenUpOnAsTooSlow) {
  const std::string content = pattern(2 * 1024 * 1024, 't');
  publish({{"a.pak", content}});
  struct Case {
    std::string name;
    RangeFileServer::File file;
    std::size_t pace = 0;
    std::size_t most_requests = 0;
  };
  RangeFileServer::File silent = served(content);
  silent.silent = true;
  RangeFileServer::File byte_per_answer = served(content);
  byte_per_answer.drop_after = 1;
  byte_per_answer.drops = 1'000'000;
  const std::vector<Case> cases = {
      {"never answers", silent, 0, 3},
      {"trickles", served(content), 200, 10},
      {"a byte per answer", byte_per_answer, 0, 10},
  };
  for (const Case& c : cases) {
    RangeFileServer server;
    server.set("/patches/a.pak", c.file);
    server.set_pace(c.pace);
    cfg_.patch_base_url = server.url("/patches");
    TransferOptions limits = options();
    limits.files.response_time_limit = 20'000ms;
    limits.files.body_time_limit = 20'000ms;
    limits.files.low_speed_bytes_per_second = 1024;
    limits.files.low_speed_time = 1000ms;
    limits.retry_pause = 1ms;
    RunControl control;
    auto run = std::async(std::launch::async, [&] { return download_missing_files(cfg_, limits, control); });
    if (run.wait_for(30s) != std::future_status::ready) {
      control.cancel();
      ADD_FAILURE() << c.name << ": still running after 30 s";
      (void)run.get();
      continue;
    }
    const auto result = run.get();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "Сервер отвечает слишком медленно: a.pak") << c.name;
    EXPECT_LE(server.request_lines().size(), c.most_requests) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "a.pak")) << c.name;
  }
}

}  // namespace
}  // namespace nk

namespace nk {
namespace {

// What an earlier run seems to have left is continued only when it is the launcher's own plain
// file and its record is sound: a part with a second name elsewhere, a link, or a record whose
// validator would add request headers is started afresh, and nothing outside is written.
TEST_F(UpdateEngineTest, ALeftoverPartIsContinuedOnlyWhenItIsSafe) {
  const std::string content = pattern(2 * 1024 * 1024, 'p');
  publish({{"a.pak", content}});
  files_.set("/patches/a.pak", served(content));
  enum class Plant { HardLink, SymLink, HeaderInValidator };
  struct Case {
    std::string name;
    Plant plant;
  };
  const std::vector<Case> cases = {
      {"a second name of a file outside", Plant::HardLink},
      {"a link to a file outside", Plant::SymLink},
      {"a validator with a line break", Plant::HeaderInValidator},
  };
  for (const Case& c : cases) {
    TempDir outside_dir;
    const fs::path outside = outside_dir / "outside.txt";
    write_file(outside, content.substr(0, 30));
    fs::remove_all(dir_.path());
    fs::create_directories(dir_ / ".tmp_download");
    const fs::path part = dir_ / ".tmp_download" / part_file_name("a.pak");
    std::string validator = "\"v1\"";
    switch (c.plant) {
      case Plant::HardLink: fs::create_hard_link(outside, part); break;
      case Plant::SymLink: fs::create_symlink(outside, part); break;
      case Plant::HeaderInValidator:
        write_file(part, content.substr(0, 30));
        validator += "\r\nX-Injected: 1";
        break;
    }
    const Json record = {{"url", files_.url("/patches/a.pak")}, {"sha256", platform::sha256_hex(content)},
                         {"size", content.size()}, {"validator", validator}, {"retries", 0}};
    write_file(fs::path(part.string() + ".meta"), dump_compact(record));
    const std::size_t asked_before = files_.request_lines().size();

    const auto ran = download_missing_files(cfg_, options());
    ASSERT_TRUE(ran) << c.name << ": " << ran.error();
    EXPECT_TRUE(read_file(dir_ / "a.pak") == content) << c.name;
    EXPECT_EQ(read_file(outside), content.substr(0, 30)) << c.name;
    const auto asked = files_.request_lines();
    ASSERT_EQ(asked.size(), asked_before + 1) << c.name;
    EXPECT_EQ(asked.back(), "GET /patches/a.pak HTTP/1.1") << c.name;
  }
}

}  // namespace
}  // namespace nk
