// Reading and writing the manifest, and fetching it from a real server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/manifest/manifest.hpp"

#include <algorithm>
#include <memory>
#include "config/launcher_config.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

using namespace std::chrono_literals;

// A document may be an object or an array, and so may each entry; as an array it holds path, hash
// and optional size in that order. The reply has one fixed form: a missing size becomes null, and
// unknown keys and the executable flag are not shown. Entries with the same path are both kept, in
// their order.
TEST(ManifestReading, AcceptsTheDocumentForms) {
  struct Case {
    std::string body;
    std::string reply;  // compact reply form of what was read
  };
  // The size 18446744073709551615 is the largest 64-bit value and must come through exactly, which
  // a detour through a floating-point number would not allow.
  const std::vector<Case> cases = {
      {"{}", R"({"files":[]})"},
      {"{\"files\":[]}", R"({"files":[]})"},
      {"[]", R"({"files":[]})"},
      {R"([[["a","b"]]])", R"({"files":[{"path":"a","sha256":"b","size":null}]})"},
      {R"({"files":[{"path":"a","sha256":"b"},{"path":"c","sha256":"d","size":null}]})",
       R"({"files":[{"path":"a","sha256":"b","size":null},{"path":"c","sha256":"d","size":null}]})"},
      {R"({"files":[{"sha256":"b","size":18446744073709551615,"path":"a","extra":[1]}],"v":2})",
       R"({"files":[{"path":"a","sha256":"b","size":18446744073709551615}]})"},
      {R"({"files":[["a","b",0],["c","d",null],["e","f"]]})",
       R"({"files":[{"path":"a","sha256":"b","size":0},{"path":"c","sha256":"d","size":null},{"path":"e","sha256":"f","size":null}]})"},
      {R"({"files":[{"path":"bin/run","sha256":"b","executable":true},{"path":"x","sha256":"y","executable":false}]})",
       R"({"files":[{"path":"bin/run","sha256":"b","size":null},{"path":"x","sha256":"y","size":null}]})"},
      {" \r\n\t{\"files\":[]} \n", R"({"files":[]})"},
      // "executable" other than a boolean is ignored, as an unknown key would be.
      {R"({"files":[{"path":"a","sha256":"b","executable":"yes"},{"path":"c","sha256":"d","executable":[{}]}]})",
       R"({"files":[{"path":"a","sha256":"b","size":null},{"path":"c","sha256":"d","size":null}]})"},
      // Unused keys are dropped unread, whatever they hold.
      {"{\"files\":[],\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", R"({"files":[]})"},
      {R"({"files":[{"path":"dup","sha256":"1"},{"path":"dup","sha256":"2"}]})",
       R"({"files":[{"path":"dup","sha256":"1","size":null},{"path":"dup","sha256":"2","size":null}]})"},
  };
  for (const auto& c : cases) {
    auto manifest = manifest_from_text(c.body);
    ASSERT_TRUE(manifest) << c.body << ": " << manifest.error();
    // Comparing the text also fixes the order of the keys.
    EXPECT_EQ(dump_compact(to_json(*manifest)), c.reply) << c.body;
  }
}

TEST(ManifestReading, CheckSpreadSecondsIsKeptInBoundsAndIgnoredOtherwise) {
  // 86400 is the largest value taken, and 86401 becomes 0 instead of being cut down to the limit.
  // Negative, fractional, quoted and overflowing values give 0 as well.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"600", 600},  {"0", 0},          {"86400", 86400}, {"86401", 0},      {"-5", 0},
      {"1.5", 0},    {"\"600\"", 0},  {"null", 0},      {"[600]", 0},      {"18446744073709551616", 0},
  };
  for (const auto& [value, seconds] : cases) {
    SCOPED_TRACE(value);
    // The value is pasted in raw, so the quoted "600" really arrives as a JSON string.
    auto manifest = manifest_from_text(R"({"checkSpreadSeconds":)" + value + R"(,"files":[{"path":"a","sha256":"b"}]})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->check_spread_seconds, seconds);
    // A bad spread value costs only the spread; the files are still read.
    EXPECT_EQ(manifest->files.size(), 1u);
  }
  // Published only when set; the reply form never carries it.
  ManifestDoc spread;
  spread.check_spread_seconds = 900;
  EXPECT_EQ(dump_compact(to_json(spread, ManifestForm::Published)), R"({"files":[],"checkSpreadSeconds":900})");
  EXPECT_EQ(dump_compact(to_json(spread)), R"({"files":[]})");
  // A spread of 0 counts as not set and is left out even in the published form.
  EXPECT_EQ(dump_compact(to_json(ManifestDoc{}, ManifestForm::Published)), R"({"files":[]})");
}

// The start-up wait is known before the server is asked anything: the command answers what the
// last check of the same address found in its manifest.
TEST(ManifestReading, TheSpreadCommandAnswersWhatTheLastCheckOfTheAddressSaw) {
  const test::TempDir state;
  // What a check remembers is stored below this folder. A temporary one guarantees that nothing is
  // known about the address at the start.
  const test::ScopedEnv state_env("XDG_STATE_HOME", state.path().string().c_str());
  const test::TempDir client;
  test::TestHttpServer server;
  server.serve_files("/p", {{"spread.json", R"({"checkSpreadSeconds":1200,"files":[]})"}});
  server.start();
  const auto table = make_command_table({});
  const std::string url = server.url("/p/spread.json");
  const auto spread = [&](const std::string& address) {
    return table.dispatch("check_spread_seconds", {{"manifestUrl", address}}).value();
  };

  // Before the first check the answer is 0, and the next line shows that the question did not
  // reach the server.
  EXPECT_EQ(spread(url), 0);
  EXPECT_TRUE(server.requests().empty());
  LauncherConfig cfg = default_launcher_config();
  cfg.manifest_url = url;
  cfg.client_dir = client.path().string();
  // This run fetches the manifest and leaves its 1200 behind for the next question.
  ASSERT_TRUE(table.dispatch("verify_client", {{"cfg", to_json(cfg)}}));
  EXPECT_EQ(spread(url), 1200);
  // The value is kept per full address: another path on the same server still answers 0.
  EXPECT_EQ(spread(server.url("/p/other.json")), 0);
}

TEST(ManifestReading, KeepsTheExecutableFlag) {
  // The flag is false when the key is absent, and an entry in array form has no place for it.
  auto manifest = manifest_from_text(
      R"({"files":[{"path":"a","sha256":"b","executable":true},{"path":"c","sha256":"d"},["e","f"]]})");
  ASSERT_TRUE(manifest) << manifest.error();
  ASSERT_EQ(manifest->files.size(), 3u);
  EXPECT_TRUE(manifest->files[0].executable);
  EXPECT_FALSE(manifest->files[1].executable);
  EXPECT_FALSE(manifest->files[2].executable);
}

// Faults in the fields that are used refuse the whole document, not just the entry.
TEST(ManifestReading, RefusesWhatTheRulesRefuse) {
  struct Case {
    std::string body;
    std::string error;  // empty: any reader text
  };
  // An entry in array form needs two or three elements, so one or four are refused.
  // 18446744073709551616 is one more than a 64-bit size can hold. A byte order mark, text after
  // the document and invalid UTF-8 are refused too: C3 opens a two-byte character, and 28 cannot
  // continue it.
  const std::vector<Case> cases = {
      {R"({"files":[{}]})", "missing field `path`"},
      {R"({"files":[{"path":"a"}]})", "missing field `sha256`"},
      {R"({"files":[{"sha256":"a"}]})", "missing field `path`"},
      {R"({"files":[{"path":"a","sha256":"b","path":"c"}]})", "duplicate field `path`"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[{"path":5,"sha256":"b"}]})", "invalid type: integer `5`, expected a string"},
      {R"({"files":[{"path":"a","sha256":"b","size":-1}]})", ""},
      {R"({"files":[{"path":"a","sha256":"b","size":1.5}]})", ""},
      {R"({"files":[{"path":"a","sha256":"b","size":"1"}]})", ""},
      {R"({"files":[{"path":"a","sha256":"b","size":18446744073709551616}]})", ""},
      {R"({"files":[["a"]]})", ""},
      {R"({"files":[["a","b",1,2]]})", ""},
      {R"([[],[]])", ""},
      {R"({"files":{}})", ""},
      {R"({"files":null})", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"{} x", ""},
      {"{}{}", ""},
      {"", ""},
      {"\"files\"", ""},
      {"{\"files\":[{\"path\":\"\xC3\x28\",\"sha256\":\"b\"}]}", ""},
  };
  for (const auto& c : cases) {
    auto manifest = manifest_from_text(c.body);
    ASSERT_FALSE(manifest) << c.body;
    // Where no text is given, only the refusal itself is promised and the wording may change.
    if (!c.error.empty()) {
      EXPECT_EQ(manifest.error(), c.error) << c.body;
    }
  }
}

TEST(ManifestReading, TheFirstFaultInTheTextDecidesAsIfTheWholeDocumentWereReadFirst) {
  // Entries are read as the text goes by: a bad entry must not hide the faults that a reader of
  // the whole document would report first, nor a later bad entry an earlier one.
  struct Case {
    std::string body;
    std::string error;
  };
  // In the first and third case the entry with path 5 comes first in the text, yet the fault of
  // the surrounding document is reported. In the second, both bad entries are of the same rank, so
  // the earlier one wins over the later path 6.
  const std::vector<Case> cases = {
      {R"([[{"path":5,"sha256":"b"}],[]])", "invalid length 2, expected fewer elements in array"},
      {R"({"files":[{"path":"a","sha256":"b"},{"sha256":"c"},{"path":6}]})", "missing field `path`"},
      {R"({"files":[{"path":5,"sha256":"b"}],"files":[]})", "duplicate field `files`"},
  };
  for (const auto& c : cases) {
    auto manifest = manifest_from_text(c.body);
    ASSERT_FALSE(manifest) << c.body;
    EXPECT_EQ(manifest.error(), c.error) << c.body;
  }
  // The text breaks off after a comma. That syntax error wins over the bad path read before it.
  const auto cut = manifest_from_text(R"({"files":[{"path":5,"sha256":"b"}],)");
  ASSERT_FALSE(cut);
  EXPECT_THAT(cut.error(), ::testing::HasSubstr("parse error"));
}

// Two ways past the cap. They need separate routes because the first can be refused from its
// header alone, while the second is only found out by counting the bytes that arrive.
void add_oversized_manifests(httplib::Server& routes) {
  // Announced too long: refused before the body.
  routes.Get("/declared-huge.json", [](const httplib::Request&, httplib::Response& response) {
    // The announced length is one byte over the limit. The body is blanks in pieces of 64 KiB, and
    // the result of each write is passed on, so sending ends when the client hangs up.
    response.set_content_provider(kManifestSizeLimit + 1, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    const std::string piece(64 * 1024, ' ');
                                    return sink.write(piece.data(), piece.size());
                                  });
  });
  // No length announced: a valid document one byte over the cap, refused as it arrives.
  routes.Get("/streamed-huge.json", [](const httplib::Request&, httplib::Response& response) {
    // The provider is called again and again after this handler has returned, so the count has to
    // live on the heap, shared by the copies of the lambda.
    auto sent = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider("application/json", [sent](std::size_t, httplib::DataSink& sink) {
      const std::string head = R"({"files":[],"pad":")";
      const std::string tail = "\"}";
      // Head, padding and tail add up to exactly kManifestSizeLimit + 1 bytes. The document is
      // valid JSON, so its size is the only reason to refuse it.
      const std::size_t pad_total = kManifestSizeLimit + 1 - head.size() - tail.size();
      // The count covers padding only. It is 0 on the first call alone, so the head is sent once.
      if (*sent == 0) sink.write(head.data(), head.size());
      if (*sent < pad_total) {
        const std::size_t n = std::min<std::size_t>(1 << 20, pad_total - *sent);
        const std::string piece(n, 'p');
        *sent += n;
        return sink.write(piece.data(), piece.size());
      }
      // Reached when the padding is complete: the tail closes the string and the object, and
      // done() ends the chunked body.
      sink.write(tail.data(), tail.size());
      sink.done();
      return true;
    });
  });
}

// One server is shared by the tests of this fixture. They only read from it, so their order does
// not matter.
class FetchManifestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::TestHttpServer();
    auto& routes = server_->routes();
    // The content is captured by value, because the handlers run long after this function has
    // returned.
    const auto body = [](std::string content) {
      return [content](const httplib::Request&, httplib::Response& response) {
        response.set_content(content, "application/json");
      };
    };
    // Holds an entry in each form, a backslash in a path, a hash in capitals and two unused keys,
    // mtime and v.
    routes.Get("/patches/manifest.json",
               body(R"({"files":[{"path":"data\\a.pak","sha256":"AB","size":7,"mtime":1},["b","cd"]],"v":1})"));
    routes.Get("/bom.json", body("\xEF\xBB\xBF{\"files\":[]}"));
    routes.Get("/no-sha.json", body(R"({"files":[{"path":"a"}]})"));
    routes.Get("/negative.json", body(R"({"files":[{"path":"a","sha256":"b","size":-3}]})"));
    routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/patches/manifest.json");
    });
    // Answers with the status named in the address. Statuses 204 and 304 carry no body in HTTP, so
    // none is set for them.
    routes.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1].str());
      if (response.status != 204 && response.status != 304) {
        response.set_content(R"({"files":[]})", "application/json");
      }
    });
    add_oversized_manifests(routes);
    // Comes last, so the routes are in place before the first request can arrive.
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test::TestHttpServer* server_;
};

// A static member of this kind needs a definition outside the class, or the program does not link.
test::TestHttpServer* FetchManifestTest::server_ = nullptr;

// The redirect from /moved is followed to the same document. The backslash and the capitals in the
// hash come back unchanged: fetching does not normalise them.
TEST_F(FetchManifestTest, ReadsTheDocumentInOrder) {
  for (const char* route : {"/patches/manifest.json", "/moved"}) {
    auto manifest = fetch_manifest(server_->url(route));
    ASSERT_TRUE(manifest) << route << ": " << manifest.error();
    EXPECT_EQ(dump_compact(to_json(*manifest)),
              R"({"files":[{"path":"data\\a.pak","sha256":"AB","size":7},{"path":"b","sha256":"cd","size":null}]})");
  }
}

// The body behind these codes is a valid manifest, except for 304, so the status alone has to
// cause the failure. A code without a known phrase, such as 599, still gets a text.
TEST_F(FetchManifestTest, AStatusOutside2xxIsNamedWithItsPhrase) {
  const std::vector<std::pair<int, std::string>> cases = {
      {404, "manifest HTTP 404 Not Found"},
      {503, "manifest HTTP 503 Service Unavailable"},
      {304, "manifest HTTP 304 Not Modified"},
      {401, "manifest HTTP 401 Unauthorized"},
      {500, "manifest HTTP 500 Internal Server Error"},
      {599, "manifest HTTP 599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) {
    auto manifest = fetch_manifest(server_->url("/status/" + std::to_string(code)));
    ASSERT_FALSE(manifest) << code;
    EXPECT_EQ(manifest.error(), text);
  }
}

// 204 counts as success, but its empty body is not JSON. For /no-sha.json the reader itself would
// say "missing field `sha256`"; the fetch replaces that with its one general text.
TEST_F(FetchManifestTest, AnUndecodableBodyIsOneTextWithoutTheReadersDetail) {
  for (const char* route : {"/status/204", "/bom.json", "/no-sha.json", "/negative.json"}) {
    auto manifest = fetch_manifest(server_->url(route));
    ASSERT_FALSE(manifest) << route;
    EXPECT_EQ(manifest.error(), kUndecodableBody) << route;
  }
}

TEST(ManifestReading, HostileDocumentsFailOrReadQuickly) {
  // An unused key holding 100,000 nested objects: past the nesting limit.
  std::string deep = "{\"files\":[],\"x\":";
  // The braces are closed again below, so the document is well formed and its depth is the only
  // fault. The reader has to stop by itself, before the nesting can exhaust the stack.
  for (int i = 0; i < 100'000; ++i) deep += "{\"k\":";
  deep += "1" + std::string(100'000, '}') + "}";
  auto read = manifest_from_text(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "recursion limit exceeded");

  // An entry with 1,000,000 unused keys reads in linear time.
  std::string wide = R"({"files":[{"path":"a","sha256":"b")";
  // Comparing each key with those before it would take about 5 * 10^11 steps for a million keys.
  // No time is measured here; such a reader would show as a test that hardly ends.
  for (int i = 0; i < 1'000'000; ++i) wide += ",\"k" + std::to_string(i) + "\":[0]";
  wide += "}]}";
  read = manifest_from_text(wide);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->files.size(), 1u);
  EXPECT_EQ(read->files[0].path, "a");

  // Bytes after a NUL: not one document.
  for (const std::string& text : {std::string("{\"files\":[]}\0", 13), std::string("{\"files\":[]}\0{\"x\":1}", 20)}) {
    // The lengths 13 and 20 are given because a string built from a plain literal ends at the NUL.
    // It would then hold just the 12 characters of a valid document.
    EXPECT_FALSE(manifest_from_text(text)) << text.size();
  }
}

TEST_F(FetchManifestTest, AManifestIsCappedAt64MiBWhileItArrives) {
  for (const char* route : {"/declared-huge.json", "/streamed-huge.json"}) {
    auto manifest = fetch_manifest(server_->url(route));
    ASSERT_FALSE(manifest) << route;
    // The answer is the same whether the length was announced or found out on the way.
    EXPECT_EQ(manifest.error(), kManifestTooLarge) << route;
  }
}

// Goes through the command table, as a caller of the launcher's commands would. The fetch's error
// text arrives unchanged.
TEST_F(FetchManifestTest, TheCommandRepliesInTheCompactForm) {
  const auto table = make_command_table({});
  auto reply = table.dispatch("fetch_manifest", {{"manifestUrl", server_->url("/patches/manifest.json")}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(dump_compact(*reply),
            R"({"files":[{"path":"data\\a.pak","sha256":"AB","size":7},{"path":"b","sha256":"cd","size":null}]})");

  auto missing = table.dispatch("fetch_manifest", {{"manifestUrl", server_->url("/status/404")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "manifest HTTP 404 Not Found");

  // The missing argument is reported with the names of the command and the key, not taken as an
  // empty address.
  auto no_key = table.dispatch("fetch_manifest", Json::object());
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "command fetch_manifest missing required key manifestUrl");
}

}  // namespace
}  // namespace nk
