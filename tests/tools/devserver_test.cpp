#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client/client_runs.hpp"
#include "core/json.hpp"
#include "platform/sha256.hpp"
#include "devserver_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

using test::DevServerProcess;

Json json_body(const httplib::Result& result) {
  auto parsed = parse_json_strict(result->body);
  EXPECT_TRUE(parsed.has_value()) << result->body;
  return parsed ? *parsed : Json();
}

const httplib::Headers kPageOrigin = {{"Origin", "nk://app"}};

struct AccountCase {
  const char* route;
  const char* body;
  int status;
  bool success;
  const char* message;  // exact, or a part of it for the success messages
};

// One server, in order: each case may depend on the accounts the ones before it made.
TEST(DevServer, AnswersLoginAndRegistrationAsThePageExpects) {
  test::TempDir client;
  test::write_file(client / "a.txt", "a");
  DevServerProcess server({"--client", client.str(), "--account", "alice:wonder land"});
  httplib::Client http(server.url());

  const AccountCase cases[] = {
      {"/api/login", R"({"login":"alice","password":"wonder land"})", 200, true, "alice"},
      {"/api/login", R"({"login":"ALICE","password":"wonder land"})", 200, true, "alice"},
      {"/api/login", R"({"login":"alice","password":"wonder"})", 401, false, "Неверный логин или пароль."},
      {"/api/login", R"({"login":"nobody","password":"wonder land"})", 401, false, "Неверный логин или пароль."},
      {"/api/login", R"({"login":"alice","password":""})", 400, false, "Заполните все поля."},
      {"/api/login", R"({"login":"  ","password":"x"})", 400, false, "Заполните все поля."},
      {"/api/login", R"({"login":"alice")", 400, false, "Некорректный запрос."},
      {"/api/login", R"(null)", 400, false, "Некорректный запрос."},
      {"/api/register",
       R"({"login":"bob","email":"bob@example.org","password":"p1","password_repeat":"p2","accept_rules":true})",
       400, false, "Пароли не совпадают."},
      {"/api/register",
       R"({"login":"bob","email":"bob@example.org","password":"p1","password_repeat":"p1","accept_rules":false})",
       400, false, "Необходимо принять правила сервера."},
      {"/api/register",
       R"({"login":"bob","email":"bob@example.org","password":"p1","password_repeat":"p1","accept_rules":"yes"})",
       400, false, "Необходимо принять правила сервера."},
      {"/api/register", R"({"login":"bob","email":"","password":"p1","password_repeat":"p1","accept_rules":true})",
       400, false, "Заполните все поля."},
      {"/api/register",
       R"({"login":"bob","email":"not-an-address","password":"p1","password_repeat":"p1","accept_rules":true})",
       400, false, "Укажите корректный email."},
      {"/api/login", R"({"login":"bob","password":"p1"})", 401, false, "Неверный логин или пароль."},
      {"/api/register",
       R"({"login":"bob","email":"bob@example.org","password":"p1","password_repeat":"p1","accept_rules":true})",
       200, true, "bob"},
      {"/api/register",
       R"({"login":"Bob","email":"b2@example.org","password":"p2","password_repeat":"p2","accept_rules":true})",
       409, false, "Этот логин уже занят."},
      {"/api/register",
       R"({"login":"alice","email":"a@example.org","password":"x","password_repeat":"x","accept_rules":true})",
       409, false, "Этот логин уже занят."},
      {"/api/login", R"({"login":"bob","password":"p2"})", 401, false, "Неверный логин или пароль."},
      {"/api/login", R"({"login":"bob","password":"p1"})", 200, true, "bob"},
  };
  for (const AccountCase& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const auto result = http.Post(c.route, kPageOrigin, c.body, "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "nk://app");
    const Json body = json_body(result);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body.value("success", !c.success), c.success);
    const std::string message = body.value("message", "");
    if (c.success) {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }

  // The log has one line per request and no password in it.
  const std::string log = server.log();
  EXPECT_NE(log.find("POST /api/register 409"), std::string::npos) << log;
  for (const char* secret : {"wonder land", "wonder\"", "p1", "p2"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(DevServer, AllowsThePageOriginIncludingThePreflight) {
  test::TempDir client;
  test::write_file(client / "a.txt", "a");
  DevServerProcess server({"--client", client.str()});
  httplib::Client http(server.url());

  for (const char* route : {"/api/login", "/api/register", "/api/status"}) {
    SCOPED_TRACE(route);
    const auto result = http.Options(route, {{"Origin", "nk://app"},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(result);
    EXPECT_GE(result->status, 200);
    EXPECT_LT(result->status, 300);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "nk://app");
    EXPECT_NE(result->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
    EXPECT_NE(result->get_header_value("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
  }
  // Also on answers that are not found, and without an Origin the wildcard.
  auto result = http.Get("/api/nothing", kPageOrigin);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "nk://app");
  result = http.Get("/api/status");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "*");
}

TEST(DevServer, StatusReportsOnlineUnlessToldOtherwise) {
  test::TempDir client;
  test::write_file(client / "a.txt", "a");
  for (const bool offline : {false, true}) {
    std::vector<std::string> args = {"--client", client.str()};
    if (offline) args.push_back("--offline-status");
    DevServerProcess server(args);
    httplib::Client http(server.url());
    const auto result = http.Get("/api/status", kPageOrigin);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), "nk://app");
    const Json body = json_body(result);
    EXPECT_EQ(body, Json({{"online", !offline}, {"login", true}, {"game", true}, {"patch", true}, {"db", true}}));
  }
}

class DevServerPatches : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(client_ / "data/big.pak", std::string(300 * 1024, 'x') + "end");
    test::write_file(client_ / "data/small file.txt", "small");
    test::write_file(client_ / "бинарь/игра.bin", "игра");
    test::write_file(client_ / "empty.dat", "");
    test::write_file(outside_ / "secret.txt", "secret");
    test::write_file(client_ / ".tmp_download/0123.part", "leftover");
  }
  test::TempDir root_;
  std::filesystem::path client_ = root_ / "client";
  std::filesystem::path outside_ = root_.path();
};

TEST_F(DevServerPatches, ServesTheManifestOfNkManifestAndItsFilesOnly) {
  const auto built = test::run_process({test::built_program("nk-manifest"), "build", client_.string(), "-q"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  DevServerProcess server({"--client", client_.string()});
  httplib::Client http(server.url());

  auto result = http.Get("/patches/manifest.json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, built.out);

  // Names with spaces and non-ASCII letters arrive percent-encoded.
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"/patches/data/small%20file.txt", "small"},
           {"/patches/%D0%B1%D0%B8%D0%BD%D0%B0%D1%80%D1%8C/%D0%B8%D0%B3%D1%80%D0%B0.bin", "игра"},
           {"/patches/empty.dat", ""},
           {"/patches/data/big.pak", std::string(300 * 1024, 'x') + "end"}}) {
    SCOPED_TRACE(path);
    result = http.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, content);
  }

  // A range, as a resumed download would ask for it.
  result = http.Get("/patches/data/big.pak", {{"Range", "bytes=307199-"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 206);
  EXPECT_EQ(result->body, "xend");

  // Nothing but the manifest's files, whatever the path says.
  for (const char* path : {"/patches/../secret.txt", "/patches/%2e%2e/secret.txt", "/patches/..%2fsecret.txt",
                           "/patches//etc/passwd", "/patches/.tmp_download/0123.part", "/patches/data",
                           "/patches/data/", "/secret.txt", "/patches/DATA/big.pak"}) {
    SCOPED_TRACE(path);
    result = http.Get(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->body.find("secret"), std::string::npos);
  }
}

TEST_F(DevServerPatches, MisbehavesOnRequest) {
  DevServerProcess server({"--client", client_.string(), "--fail-file", "data/small file.txt", "--fail-file",
                           "empty.dat", "--slow"});
  httplib::Client http(server.url());
  const auto manifest = parse_json_strict(http.Get("/patches/manifest.json")->body);
  ASSERT_TRUE(manifest);
  std::map<std::string, std::string> digests;
  for (const Json& entry : (*manifest)["files"]) digests[entry["path"]] = entry["sha256"];

  for (const auto& [path, address] : std::vector<std::pair<std::string, std::string>>{
           {"data/small file.txt", "/patches/data/small%20file.txt"}, {"empty.dat", "/patches/empty.dat"}}) {
    const auto result = http.Get(address);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_NE(platform::sha256_hex(result->body), digests[path]) << path;
  }
  // --slow: 300 KiB in 64 KiB steps with a pause after each, so at least four pauses.
  const auto start = std::chrono::steady_clock::now();
  const auto result = http.Get("/patches/data/big.pak");
  ASSERT_TRUE(result);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(platform::sha256_hex(result->body), digests["data/big.pak"]);
}

TEST(DevServerTraffic, FailsOnceAndCutsOnceAndCountsTheBytesItServed) {
  test::TempDir root;
  std::string big(2 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  test::write_file(root / "client/data/big.pak", big);
  test::write_file(root / "client/small.txt", "small");
  DevServerProcess server({"--client", (root / "client").string(), "--status-once", "503", "--drop-after", "100000"});

  // The update engine survives both: the 503 is retried, the cut continued with a range.
  LauncherConfig cfg = default_launcher_config();
  cfg.client_dir = (root / "dest").string();
  std::filesystem::create_directories(root / "dest");
  cfg.manifest_url = server.url() + "/patches/manifest.json";
  cfg.patch_base_url = server.url() + "/patches";
  TransferOptions options;
  options.retry_pause = std::chrono::milliseconds(20);
  EXPECT_EQ(download_missing_files(cfg, options).value(), "Скачано новых файлов: 2");
  EXPECT_EQ(test::read_file(root / "dest/data/big.pak"), big);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the log line follows the answer
  const std::string log = server.log();
  EXPECT_NE(log.find("GET /patches/data/big.pak 503 served 0 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /patches/data/big.pak 200 served 100000 bytes"), std::string::npos) << log;
  // The whole file crossed the wire exactly once.
  EXPECT_NE(log.find("GET /patches/data/big.pak 206 served 2097152 bytes"), std::string::npos) << log;
}

TEST(DevServerStart, RefusesWhatItCannotPublish) {
  test::TempDir client;
  test::write_file(client / "ok.txt", "ok");
  const std::string server = test::built_program("nk-devserver");

  auto result = test::run_process({server, "--client", client.str(), "--fail-file", "missing.txt"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("missing.txt"), std::string::npos);

  result = test::run_process({server, "--client", (client / "nope").string()});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.out, "");

  result = test::run_process({server, "--port", "70000", "--client", client.str()});
  EXPECT_EQ(result.exit_code, 2);

  test::write_file(client / "data/etc/passwd", "x");
  result = test::run_process({server, "--client", client.str()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("data/etc/passwd"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace nk
