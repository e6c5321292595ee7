// Installing single files from a patch server on loopback into a real temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "support/one_file_install.hpp"
#include "client/folder/own_names.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::download_file;
using test::read_file;
using test::TempDir;
using test::write_file;

// The names in `folder` beside the run's lock, which stays.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that doesn't exist gives the same empty list as an empty one, so tests that care
  // about the difference check `fs::is_directory` or `fs::exists` as well.
  if (!fs::exists(folder)) return names;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().filename() != kFolderLockName) names.push_back(item.path().filename().string());
  }
  // `directory_iterator` gives no particular order. Sorting makes the lists comparable and puts
  // the zero-padded, year-first backup stamps in order of time.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own folder, server and config. `download` reads `cfg_` afresh at every call,
// so a test can change the base address or client folder between two downloads.
class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `q` is served beside `q?x=1` and `q#frag` with a different body. If the reserved byte were
    // sent unescaped, the request would reach `q` and the digest check would fail.
    server_.serve_files("/patches", {{"a.pak", "new a"},
                                     {"data/b.pak", "new b"},
                                     {"Моды/c d.pak", "new c"},
                                     {"q", "the part before the question mark"},
                                     {"q?x=1", "the file named q?x=1"},
                                     {"q#frag", "the file named q#frag"},
                                     {"run.sh", "#!/bin/sh\necho hi\n"}});
    // Announces 1000 bytes, sends 400 and then gives up, so the client sees the connection close
    // with 600 bytes still owed.
    server_.routes().Get("/cut/a.pak", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            const std::string data(400, 'n');
            return sink.write(data.data(), data.size());
          });
    });
    // Sends five bytes, the first at once and the other four 800 ms apart, about 3.2 s in all.
    // Each single pause stays below the 1000 ms limit that `download` sets, but the whole transfer
    // does not.
    server_.routes().Get("/slow/a.pak", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          5, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(offset > 0 ? 800ms : 0ms);
            return sink.write("n", 1);
          });
    });
    server_.start();
    cfg_ = default_launcher_config();
    cfg_.client_dir = dir_.str();
    cfg_.patch_base_url = server_.url("/patches");
  }

  // The short time limit and retry pause keep the tests that expect a failure from waiting long.
  Status download(std::string_view path, std::string_view sha, bool executable = false) {
    TransferOptions options;
    options.files = platform::http::options_with_time_limit(1000ms);
    options.retry_pause = 10ms;
    return download_file(cfg_, path, sha, executable, options);
  }
  // Needs at least one request to have reached the server, because `back()` on an empty list is
  // undefined.
  std::string last_target() const { return server_.requests().back().target; }
  fs::path temp_folder() const { return dir_ / ".tmp_download"; }
  fs::path backups() const { return dir_ / "_backup_before_update"; }

  TempDir dir_;
  test::TestHttpServer server_;
  LauncherConfig cfg_;
};

TEST_F(DownloadFileTest, InstallsANewFileWithoutABackup) {
  ASSERT_TRUE(download("data/b.pak", platform::sha256_hex("new b")));
  EXPECT_EQ(read_file(dir_ / "data/b.pak"), "new b");
  EXPECT_EQ(last_target(), "/patches/data/b.pak");
  EXPECT_FALSE(fs::exists(backups()));
  // The temporary folder itself stays after a successful install; only its contents are gone.
  EXPECT_TRUE(fs::is_directory(temp_folder()));
  EXPECT_TRUE(names_in(temp_folder()).empty());
}

TEST_F(DownloadFileTest, BacksUpAnExistingTargetUnderItsStamp) {
  write_file(dir_ / "data/b.pak", "old b");
  ASSERT_TRUE(download("data/b.pak", platform::sha256_hex("new b")));
  EXPECT_EQ(read_file(dir_ / "data/b.pak"), "new b");
  const auto stamps = names_in(backups());
  ASSERT_EQ(stamps.size(), 1u);
  // The stamp comes from the clock, so only its shape can be checked, as in 2024-01-31_23-59-59.
  EXPECT_TRUE(std::regex_match(stamps[0], std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << stamps[0];
  EXPECT_EQ(read_file(backups() / stamps[0] / "data/b.pak"), "old b");
}

// The backup is the old file itself under a second name, not a copy of its bytes; a file the
// player gave other names is copied, so that changes made through them never reach the backup.
TEST_F(DownloadFileTest, ABackupKeepsTheOldFileItselfUnlessItHasOtherNames) {
  // Gives 0 when the path cannot be read.
  const auto inode = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  write_file(dir_ / "a.pak", "old a");
  write_file(dir_ / "data/b.pak", "old b");
  fs::create_hard_link(dir_ / "data/b.pak", dir_ / "b-elsewhere.pak");
  // The inodes are taken before the installs, because afterwards the same paths name the new
  // files.
  const auto old_a = inode(dir_ / "a.pak");
  const auto old_b = inode(dir_ / "data/b.pak");
  ASSERT_TRUE(download("a.pak", platform::sha256_hex("new a")));
  ASSERT_TRUE(download("data/b.pak", platform::sha256_hex("new b")));
  EXPECT_EQ(read_file(dir_ / "a.pak"), "new a");
  EXPECT_EQ(read_file(dir_ / "data/b.pak"), "new b");
  const auto stamps = names_in(backups());
  ASSERT_FALSE(stamps.empty());
  // The two installs may share one second or fall into two. With one stamp, `front()` and `back()`
  // are the same folder; with two, the sorted list puts that of `a.pak` first, since it was
  // installed first.
  const fs::path kept_a = backups() / stamps.front() / "a.pak";
  const fs::path kept_b = backups() / stamps.back() / "data/b.pak";
  EXPECT_EQ(read_file(kept_a), "old a");
  EXPECT_EQ(inode(kept_a), old_a);
  // A count of one shows that the backup is now the old file's only name: neither the target nor a
  // leftover still points to it.
  EXPECT_EQ(fs::hard_link_count(kept_a), 1u);
  EXPECT_EQ(read_file(kept_b), "old b");
  EXPECT_NE(inode(kept_b), old_b);
  write_file(dir_ / "b-elsewhere.pak", "changed by the player");
  EXPECT_EQ(read_file(kept_b), "old b");
}

TEST_F(DownloadFileTest, BackupsInDifferentSecondsGetTwoStamps) {
  write_file(dir_ / "a.pak", "old a");
  write_file(dir_ / "data/b.pak", "old b");
  ASSERT_TRUE(download("a.pak", platform::sha256_hex("new a")));
  const auto first = names_in(backups());
  ASSERT_EQ(first.size(), 1u);
  // Wait for the clock to reach the next second.
  const auto start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(download("data/b.pak", platform::sha256_hex("new b")));
  const auto both = names_in(backups());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(read_file(backups() / first[0] / "a.pak"), "old a");
  // Picks whichever stamp is not the first one, without relying on how the two sort.
  const auto& second = both[0] == first[0] ? both[1] : both[0];
  EXPECT_EQ(read_file(backups() / second / "data/b.pak"), "old b");
}

TEST_F(DownloadFileTest, FormsTheAddressFromTheBaseAndThePath) {
  struct Case {
    std::string base_suffix;
    std::string path;
    std::string target;  // as requested
    std::string body;
    std::string installed_at;
  };
  // Trailing slashes of the base collapse into one and a backslash in the path becomes a slash.
  // Other bytes are escaped one by one in UTF-8, so "М" becomes %D0%9C and a space %20, while the
  // slashes between folders stay.
  const std::vector<Case> cases = {
      {"/patches", "a.pak", "/patches/a.pak", "new a", "a.pak"},
      {"/patches/", "a.pak", "/patches/a.pak", "new a", "a.pak"},
      {"/patches///", "a.pak", "/patches/a.pak", "new a", "a.pak"},
      {"/patches", "data\\b.pak", "/patches/data/b.pak", "new b", "data/b.pak"},
      {"/patches", "Моды/c d.pak", "/patches/%D0%9C%D0%BE%D0%B4%D1%8B/c%20d.pak", "new c", "Моды/c d.pak"},
      // Reserved bytes are part of the name, never a query or a fragment.
      {"/patches", "q?x=1", "/patches/q%3Fx%3D1", "the file named q?x=1", "q?x=1"},
      {"/patches", "q#frag", "/patches/q%23frag", "the file named q#frag", "q#frag"},
  };
  for (const auto& c : cases) {
    cfg_.patch_base_url = server_.url(c.base_suffix);
    auto done = download(c.path, platform::sha256_hex(c.body));
    ASSERT_TRUE(done) << c.path << ": " << done.error();
    EXPECT_EQ(last_target(), c.target) << c.base_suffix << " " << c.path;
    EXPECT_EQ(read_file(dir_ / c.installed_at), c.body) << c.path;
  }
}

TEST_F(DownloadFileTest, TheTemporaryNameComesFromThePathTextAsPassed) {
  // The name is the first 16 hex digits of the SHA-256 of the path text, followed by ".part".
  EXPECT_EQ(part_file_name("abc"), "ba7816bf8f01cfea.part");
  // A plain file where the target's folder should be stops the install after the digest
  // check, with the temporary file left in place.
  write_file(dir_ / "data", "a file, not a folder");
  auto done = download("data\\b.pak", platform::sha256_hex("new b"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Not a directory (os error 20)");
  // The digest is that of the text with its backslash, not of `data/b.pak`, although the backslash
  // is read as a folder separator when the target is formed.
  EXPECT_EQ(names_in(temp_folder()), std::vector<std::string>{platform::sha256_hex("data\\b.pak").substr(0, 16) + ".part"});
  EXPECT_EQ(read_file(temp_folder() / part_file_name("data\\b.pak")), "new b");
}

TEST_F(DownloadFileTest, ComparesDigestsByTheOneRule) {
  // Both must be accepted: one digest has a space before it and a line break after it, the other a
  // tab before it and upper-case letters.
  for (const std::string& sha : {" " + platform::sha256_hex("new a") + "\r\n", std::string("\t") + [] {
         std::string upper = platform::sha256_hex("new a");
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }()}) {
    auto done = download("a.pak", sha);
    EXPECT_TRUE(done) << "[" << sha << "] " << (done ? "" : done.error());
  }
  // An empty digest is a mismatch, not a request to skip the check. The last value is the right
  // digest without its first digit, so a partial match does not count either.
  for (const std::string& sha : {std::string(), platform::sha256_hex("other"), platform::sha256_hex("new a").substr(1)}) {
    // Removes what the accepted downloads above installed, so that the check for a missing `a.pak`
    // really speaks about this download.
    fs::remove(dir_ / "a.pak");
    auto done = download("a.pak", sha);
    ASSERT_FALSE(done) << sha;
    EXPECT_EQ(done.error(), "SHA256 не совпал после загрузки");
    EXPECT_FALSE(fs::exists(dir_ / "a.pak"));
    EXPECT_TRUE(names_in(temp_folder()).empty());
  }
}

TEST_F(DownloadFileTest, AnErrorPageIsNeverTakenForTheFile) {
  write_file(dir_ / "absent-on-server.pak", "kept");
  auto done = download("absent-on-server.pak", platform::sha256_hex("anything"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Файл не найден на сервере (HTTP 404): absent-on-server.pak");
  EXPECT_TRUE(names_in(temp_folder()).empty());
  EXPECT_EQ(read_file(dir_ / "absent-on-server.pak"), "kept");
  EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(DownloadFileTest, ATransferThatFailsLeavesTheTargetAsItWas) {
  write_file(dir_ / "a.pak", "old a");
  struct Case {
    std::string base;
    std::string error_start;
  };
  // The failures are, in order, a body cut short, one that comes too slowly, an address without
  // scheme or host, and a refused connection, on the assumption that nothing listens on port 1.
  const std::vector<Case> cases = {
      {server_.url("/cut"), "transfer closed with 600 bytes remaining to read"},
      {server_.url("/slow"), "Сервер отвечает слишком медленно: a.pak"},
      {"", "URL using bad/illegal format or missing URL"},
      {"http://127.0.0.1:1/patches", "Failed to connect to 127.0.0.1 port 1"},
  };
  for (const auto& c : cases) {
    cfg_.patch_base_url = c.base;
    auto done = download("a.pak", platform::sha256_hex("new a"));
    ASSERT_FALSE(done) << c.base;
    // `rfind` with position 0 tests for a prefix, so the rest of the message may vary.
    EXPECT_EQ(done.error().rfind(c.error_start, 0), 0u) << done.error();
    EXPECT_EQ(read_file(dir_ / "a.pak"), "old a");
    EXPECT_TRUE(fs::is_directory(temp_folder()));
    EXPECT_TRUE(names_in(temp_folder()).empty()) << c.base;
    EXPECT_FALSE(fs::exists(backups()));
  }
}

TEST_F(DownloadFileTest, RefusesBeforeTouchingAnything) {
  struct Case {
    std::string client_dir;
    std::string path;
    std::string error;
  };
  // The second case has both a bad path and an absent folder and reports the path, which fixes the
  // order of the two checks.
  const std::vector<Case> cases = {
      {dir_.str(), "../a.pak", "Недопустимый путь в manifest"},
      {(dir_ / "absent").string(), "../a.pak", "Недопустимый путь в manifest"},
      {(dir_ / "absent").string(), "a.pak", "client_dir не существует"},
      {"", "a.pak", "client_dir не существует"},
  };
  for (const auto& c : cases) {
    cfg_.client_dir = c.client_dir;
    auto done = download(c.path, platform::sha256_hex("new a"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
  }
  // Not even the temporary folder has been made; `names_in` would leave out only the lock.
  EXPECT_TRUE(names_in(dir_.path()).empty());
  EXPECT_TRUE(server_.requests().empty());
}

// A plain file passes the check that `client_dir` exists, so the failure comes only when a folder
// has to be made beneath it, still before any request is sent.
TEST_F(DownloadFileTest, AClientDirThatIsAFileFailsWhenTheTemporaryFolderIsMade) {
  write_file(dir_ / "client", "plain file");
  cfg_.client_dir = (dir_ / "client").string();
  auto done = download("a.pak", platform::sha256_hex("new a"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Not a directory (os error 20)");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(DownloadFileTest, AFolderAtTheTargetIsNotReplaced) {
  // The inner folder makes the target non-empty, and finding it afterwards shows that the tree was
  // left alone.
  fs::create_directories(dir_ / "a.pak/inner");
  auto done = download("a.pak", platform::sha256_hex("new a"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir_ / "a.pak/inner"));
}

TEST_F(DownloadFileTest, AnExecutableEntryGetsExecuteBitsWhereItCanBeRead) {
  // The umask belongs to the whole process and shapes the modes of new files, so it is set to a
  // known value here and put back after the downloads.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(download("run.sh", platform::sha256_hex("#!/bin/sh\necho hi\n"), true));
  ASSERT_TRUE(download("a.pak", platform::sha256_hex("new a"), false));
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "run.sh").c_str(), &st), 0);
  // With umask 022 a plain file gets 0666 without 022, which is 0644. Owner, group and others can
  // all read it, so each gains the execute bit, giving 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir_ / "a.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace nk
