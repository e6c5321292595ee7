// Verification of a small client folder against a manifest served on loopback.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <limits>

#include "client/verifier.hpp"
#include "client/check/entry_check.hpp"
#include "platform/sha256.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

using test::TempDir;
using test::write_file;

// Serves one manifest document at /patches/manifest.json.
struct ManifestServer {
  // The handler keeps its own copy of the document, because the constructor's parameter is gone by
  // the time a request arrives. The route is registered before the server starts, so the first
  // request already finds it.
  explicit ManifestServer(std::string document) {
    server.routes().Get("/patches/manifest.json",
                        [document](const httplib::Request&, httplib::Response& response) {
                          response.set_content(document, "application/json");
                        });
    server.start();
  }
  std::string url() const { return server.url("/patches/manifest.json"); }
  test::TestHttpServer server;
};

// Starts from the defaults, so a test decides only the client folder and the manifest address.
LauncherConfig config_for(const std::string& client_dir, const std::string& manifest_url) {
  LauncherConfig cfg = default_launcher_config();
  cfg.client_dir = client_dir;
  cfg.manifest_url = manifest_url;
  return cfg;
}

// Without a size the key is left out altogether, not written as null or 0. A missing file listed
// that way still counts as missing but adds nothing to the bytes to download.
Json entry(const std::string& path, const std::string& sha256, std::optional<std::uint64_t> size = {}) {
  Json item = {{"path", path}, {"sha256", sha256}};
  if (size) item["size"] = *size;
  return item;
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
std::string manifest_of(std::vector<Json> entries) {
  Json files = Json::array();
  for (auto& e : entries) files.push_back(std::move(e));
  return dump_compact(Json{{"files", files}});
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A UNIX socket at `path`: its attributes can be read, but it cannot be opened as a file.
struct SocketFile {
  // The bind is what creates the entry in the folder. A path longer than sun_path is cut to fit,
  // and `bound` tells the test whether the bind worked. Closing the descriptor later does not
  // remove the entry.
  explicit SocketFile(const std::filesystem::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~SocketFile() { ::close(fd); }
  int fd = -1;
  bool bound = false;
};

TEST(FileSha256, HashesTheWholeFileInChunks) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  write_file(dir / "empty", "");
  // Three MiB plus 7 bytes leaves a short last chunk for any power-of-two chunk size of 16 bytes
  // or more. The bytes repeat every 251 positions, which does not divide such a size, so a chunk
  // that is skipped, repeated or swapped changes the digest.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  write_file(dir / "big", big);

  // The digests of "abc" and of no input are written out, so they hold independently of
  // platform::sha256_hex. The big file is then compared with that function's hash of the same
  // bytes in memory.
  EXPECT_EQ(file_sha256_hex(dir / "abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(file_sha256_hex(dir / "empty").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_sha256_hex(dir / "big").value(), platform::sha256_hex(big));

  // Failures carry the system's message followed by the errno number: 2 is ENOENT, 21 is EISDIR.
  auto absent = file_sha256_hex(dir / "absent");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "No such file or directory (os error 2)");
  auto folder = file_sha256_hex(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(ManifestDigest, TrimsUnicodeSpaceIgnoresAsciiCaseAndKeepsTheTextAsItStands) {
  const std::string digest = platform::sha256_hex("abc");
  struct Case {
    std::string expected;
    bool matches;
  };
  const std::vector<Case> cases = {
      {digest, true},
      {upper(digest), true},
      {" \t" + digest + "\r\n", true},
      {"\xC2\xA0" + upper(digest) + "\xE3\x80\x80", true},  // no-break space, ideographic space
      {"", false},
      {"   ", false},
      {digest.substr(0, 63), false},
      {digest + "0", false},
      {digest.substr(0, 32) + " " + digest.substr(32), false},
      {std::string(64, 'g'), false},
      {"\xEF\xBC\x90" + digest.substr(1), false},  // a full-width digit is not a hex digit
      {"\x0B" + digest, true},                     // vertical tab is white space too
  };
  // Each case checks two separate things: the comparison works on a trimmed form that ignores
  // case, while text() still returns exactly what the manifest said. The copy must carry the same
  // text as its source.
  for (const auto& c : cases) {
    const ManifestDigest stated(c.expected);
    EXPECT_EQ(stated.matches(platform::sha256_digest("abc")), c.matches) << "[" << c.expected << "]";
    EXPECT_EQ(stated.text(), c.expected);
    EXPECT_EQ(ManifestDigest(stated).text(), c.expected);
  }
  // Both texts are 64 characters long, so length alone cannot reject them. The second has a single
  // wrong character at the very end, which shows that the last digit is checked too.
  EXPECT_FALSE(ManifestDigest(std::string(64, 'z')).value());
  EXPECT_FALSE(ManifestDigest(upper(digest).substr(1) + "g").value());
  EXPECT_EQ(ManifestDigest().text(), "");
}

TEST(VerifyClient, CountsEveryEntryAndSumsWhatIsToDownload) {
  TempDir dir;
  write_file(dir / "ok.pak", "ok content");
  write_file(dir / "data/modified.pak", "local edit");
  write_file(dir / "data/upper.pak", "upper");
  write_file(dir / "data/empty-sha.pak", "x");
  write_file(dir / "unlisted.pak", "extra files change nothing");
  // Backslashes, a leading "./", doubled slashes and a trailing slash all lead to the same file as
  // the plain path. The digest of upper.pak is in capitals with a line feed after it and must
  // still match.
  ManifestServer manifest(manifest_of({
      entry("ok.pak", platform::sha256_hex("ok content"), 999),                // wrong size, still ok
      entry("missing.pak", platform::sha256_hex("m"), 100),
      entry("missing-no-size.pak", platform::sha256_hex("n")),
      entry("data\\modified.pak", platform::sha256_hex("server version"), 20),
      entry("data/upper.pak", upper(platform::sha256_hex("upper")) + "\n", 5),
      entry("data/empty-sha.pak", "", 3),
      entry("ok.pak", platform::sha256_hex("ok content")),                      // duplicates count twice
      entry("./data//missing/deeper.pak", platform::sha256_hex("d"), 1000),
      // An alias of a missing file counts as missing, but the file is fetched once.
      entry("data/missing/deeper.pak/", platform::sha256_hex("other"), 5000),
  }));
  auto report = verify_client(config_for(dir.str(), manifest.url()));
  ASSERT_TRUE(report) << report.error();
  // Missing are missing.pak, missing-no-size.pak and the two spellings of deeper.pak, 4 in all.
  // Modified are modified.pak and empty-sha.pak, as an empty digest matches no content. Ok are
  // ok.pak twice and upper.pak. The bytes are 100 + 1000 + 20 + 3 = 1123: the second spelling's
  // 5000 is left out, and so is the 999 of a file that is ok.
  EXPECT_EQ(dump_compact(to_json(*report)),
            R"({"totalFiles":9,"missing":4,"modified":2,"ok":3,"bytesToDownload":1123,"message":null})");
}

TEST(VerifyClient, TheBytesToDownloadStopAtTheLargestNumberInsteadOfWrapping) {
  TempDir dir;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The folder is empty, so all three entries are missing and their sizes are added. A plain
  // 64-bit sum would go from 2^64 - 1 to 1 after the second entry and to 0 after the third.
  ManifestServer manifest(manifest_of({entry("a", "00", most), entry("b", "00", 2), entry("c", "00", most)}));
  auto report = verify_client(config_for(dir.str(), manifest.url()));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->bytes_to_download, most);
}

// A manifest without a "files" key reads as an empty list, not as a failure.
TEST(VerifyClient, AnEmptyManifestReportsNothing) {
  TempDir dir;
  ManifestServer manifest("{}");
  auto report = verify_client(config_for(dir.str(), manifest.url()));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(dump_compact(to_json(*report)),
            R"({"totalFiles":0,"missing":0,"modified":0,"ok":0,"bytesToDownload":0,"message":null})");
}

TEST(VerifyClient, AMissingClientFolderIsReportedWithoutFetching) {
  TempDir dir;
  ManifestServer manifest(manifest_of({entry("a", "b")}));
  // The three forms are an unset folder, an absent one and a path below an absent one. Each is a
  // successful report with a message, not an error, so callers have to look at the message to tell
  // it from an empty manifest.
  for (const std::string& client_dir : {std::string(), (dir / "absent").string(), dir.str() + "/absent/x"}) {
    auto report = verify_client(config_for(client_dir, manifest.url()));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(dump_compact(to_json(*report)),
              R"({"totalFiles":0,"missing":0,"modified":0,"ok":0,"bytesToDownload":0,"message":"Папка клиента не найдена"})");
  }
  // The folder is checked before the manifest is requested, so the running server must have seen
  // nothing.
  EXPECT_TRUE(manifest.server.requests().empty());
}

// Only a path that does not exist ends the run early. Here it exists, so the manifest is fetched,
// and looking up a name below a plain file counts as missing instead of failing. The bytes are 4 +
// 6 = 10.
TEST(VerifyClient, AClientFolderThatIsAFileCountsEverythingBelowAsMissing) {
  TempDir dir;
  write_file(dir / "client", "not a folder");
  ManifestServer manifest(manifest_of({entry("a.pak", "00", 4), entry("b/c.pak", "11", 6)}));
  auto report = verify_client(config_for((dir / "client").string(), manifest.url()));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(dump_compact(to_json(*report)),
            R"({"totalFiles":2,"missing":2,"modified":0,"ok":0,"bytesToDownload":10,"message":null})");
}

TEST(VerifyClient, TheFirstBadEntryEndsTheWholeVerification) {
  TempDir dir;
  write_file(dir / "good.pak", "good");
  std::filesystem::create_directories(dir / "data/folder.pak");
  // /proc/self/mem presents itself as a regular file, so the check on the file type lets it
  // through and the failure comes only from the read.
  std::filesystem::create_symlink("/proc/self/mem", dir / "unreadable.pak");
  const Json good = entry("good.pak", platform::sha256_hex("good"), 4);
  struct Case {
    Json bad;
    std::string error;
  };
  // Path rules ignore case, as "data/ETC/x" shows. The NUL case passes the length 12 (8 for
  // good.pak, 1 for the NUL, 3 for zzz), because a plain literal would end at the NUL. An empty
  // path names the client folder itself, hence the directory error.
  const std::vector<Case> cases = {
      {entry("../x", "00"), "Недопустимый путь в manifest"},
      {entry("data/ETC/x", "00"), "Недопустимый путь в manifest"},
      // The system would stop at the NUL and hash good.pak instead.
      {entry(std::string("good.pak\0zzz", 12), platform::sha256_hex("good")), "Недопустимый путь в manifest"},
      {entry("data/folder.pak", "00"), "Is a directory (os error 21)"},
      {entry("", "00"), "Is a directory (os error 21)"},
      // Opens, then the first read fails (chmod 000 cannot stop root from reading).
      {entry("unreadable.pak", "00"), "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    // The bad entry comes after one good and one missing entry, so counting has already begun. The
    // result must still be the error alone, not a partial report.
    ManifestServer manifest(manifest_of({good, entry("missing.pak", "00"), c.bad, good}));
    auto report = verify_client(config_for(dir.str(), manifest.url()));
    ASSERT_FALSE(report) << c.bad.dump();
    EXPECT_EQ(report.error(), c.error) << c.bad.dump();
  }
}

// A FIFO at a listed path once blocked verification forever (and every later command with
// it). Nothing but a regular file is read: the rest counts as modified, so repair replaces it.
TEST(VerifyClient, SpecialFilesCountAsModifiedWithoutBeingRead) {
  TempDir dir;
  // Nobody writes to this FIFO, so an ordinary open for reading would wait without end.
  ASSERT_EQ(::mkfifo((dir / "fifo.pak").c_str(), 0644), 0);
  SocketFile socket(dir / "socket.pak");
  ASSERT_TRUE(socket.bound);
  // The link leads to a device that never reports an end of file, so hashing it would not finish.
  // It also shows that the type of the link's target is what counts.
  std::filesystem::create_symlink("/dev/zero", dir / "device.pak");
  write_file(dir / "ok.pak", "ok");
  const std::vector<std::string> special = {"fifo.pak", "socket.pak", "device.pak"};
  std::vector<Json> entries = {entry("ok.pak", platform::sha256_hex("ok"), 2)};
  // The digest is that of empty content. A check that read a special file as empty would call it
  // ok, so "modified" can only come from the file's type.
  for (const auto& name : special) entries.push_back(entry(name, platform::sha256_hex(""), 10));
  ManifestServer manifest(manifest_of(entries));
  // Quick and full checks must agree here. The bytes are 3 x 10 = 30, without the 2 of ok.pak.
  for (const CheckMode mode : {CheckMode::Full, CheckMode::Quick}) {
    RunControl unwatched;
    auto report = verify_client(config_for(dir.str(), manifest.url()), platform::http::Options{}, unwatched, mode);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(dump_compact(to_json(*report)),
              R"({"totalFiles":4,"missing":0,"modified":3,"ok":1,"bytesToDownload":30,"message":null})");
  }
  // The two functions answer differently for the same file: classify_entry turns it into a state,
  // so verification goes on, while file_sha256_hex returns an error.
  for (const auto& name : special) {
    EXPECT_EQ(classify_entry(dir.str(), ManifestFile{name, platform::sha256_hex(""), {}, false}).value(), EntryState::Modified)
        << name;
    if (name == "socket.pak") continue;  // a socket cannot even be opened
    auto digest = file_sha256_hex(dir / name);
    ASSERT_FALSE(digest) << name;
    EXPECT_EQ(digest.error(), kNotARegularFile);
  }
}

// The client folder has to exist here, since an absent one would end the run before the request.
// The server has no route for the manifest and answers 404, and that text becomes the error
// unchanged.
TEST(VerifyClient, AManifestFailureIsTheVerificationsFailure) {
  TempDir dir;
  test::TestHttpServer server;
  server.start();
  auto report = verify_client(config_for(dir.str(), server.url("/patches/manifest.json")));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "manifest HTTP 404 Not Found");
}

TEST(VerifyClient, TheCommandRepliesWithTheReport) {
  TempDir dir;
  write_file(dir / "a.pak", "a");
  // The digest "0" of b.pak is not a valid one, but the file is absent, so it counts as missing
  // whatever its digest says.
  ManifestServer manifest(manifest_of({entry("a.pak", platform::sha256_hex("a"), 1), entry("b.pak", "0", 2)}));
  Json cfg = to_json(config_for(dir.str(), manifest.url()));
  for (const char* command : {"verify_client", "quick_check_client"}) {
    auto reply = make_command_table({}).dispatch(command, {{"cfg", cfg}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(dump_compact(*reply),
              R"({"totalFiles":2,"missing":1,"modified":0,"ok":1,"bytesToDownload":2,"message":null})")
        << command;
  }
  // Without cfg the command does not run with defaults: the reply is an error that names the
  // command and the key.
  EXPECT_EQ(make_command_table({}).dispatch("quick_check_client", Json::object()).error(),
            "command quick_check_client missing required key cfg");
}

}  // namespace
}  // namespace nk
