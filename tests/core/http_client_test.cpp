// The HTTP layer against real servers on loopback: what goes on the wire, redirects, the
// two time limits, and TLS verification with a CA made for the test.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/failure_text.hpp"
#include "platform/http_client.hpp"
#include "platform/http_session.hpp"
#include "core/http_status.hpp"
#include "platform/redirect_rule.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

using namespace std::chrono_literals;
using test::TestHttpServer;

// Runs the HTTP client against httplib servers on loopback and compares what the caller gets back
// with what the server recorded. The plain tests share one server whose routes misbehave on
// purpose: they stall, break off, redirect or hide their length. A test reads the newest entry of
// the server's request list, so it has to look right after its own exchange. The session tests
// drive several exchanges by id through a polling loop, and the TLS tests share one set of
// certificates but start their own servers. Tables without a server cover the address, redirect
// and reason phrase rules.
void add_redirect_chain(httplib::Server& server) {
  server.Get(R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int left = std::stoi(request.matches[1].str());
    if (left == 0) {
      response.set_content("arrived", "text/plain");
    } else {
      // The number in the path is the count of redirects still to come: /redirect/2 leads to
      // /redirect/1, then /redirect/0, which answers after two redirects.
      response.set_redirect("/redirect/" + std::to_string(left - 1));
    }
  });
}

// Sends `total` bytes in pieces, one piece every `pause`.
void add_dribble(httplib::Server& server, const std::string& route, std::size_t total,
                 std::chrono::milliseconds pause, std::chrono::milliseconds head_delay = 0ms) {
  // Both lambdas capture by value because they run long after this function has returned and its
  // parameters are gone.
  server.Get(route, [=](const httplib::Request&, httplib::Response& response) {
    // Sleeping in the handler holds back the status line and headers too, since nothing is sent
    // before it returns.
    std::this_thread::sleep_for(head_delay);
    response.set_content_provider(
        total, "application/octet-stream",
        [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The first piece goes out without a pause, so a slow body does not also look like a
          // slow head.
          if (offset > 0) std::this_thread::sleep_for(pause);
          // A quarter of the total at a time: 4000 bytes go as four pieces of 1000 with three
          // pauses between them. The minimum keeps a last, uneven piece within the announced
          // length. A total below 4 would make the pieces empty.
          const std::size_t piece = std::min<std::size_t>(total / 4, total - offset);
          const std::string data(piece, 'x');
          return sink.write(data.data(), data.size());
        });
  });
}

// The server is started once for the whole suite, so its request list grows from test to test;
// checks look at the last entry and not at the number of entries.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TestHttpServer();
    auto& routes = server_->routes();
    routes.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("hello body", "text/plain");
    });
    routes.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.matches[1].str());
      response.set_content("status page", "text/plain");
    });
    routes.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/hostname");
    });
    routes.Get("/set-cookie", [](const httplib::Request&, httplib::Response& response) {
      // The cookie comes with the redirect itself, so a client that kept cookies would send it on
      // the very next request, to /hello.
      response.set_header("Set-Cookie", "session=1; Path=/");
      response.set_redirect("/hello");
    });
    routes.Get("/compressible", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(4096, 'a'), "text/plain");
    });
    routes.Get("/large", [](const httplib::Request&, httplib::Response& response) {
      // 1 MiB takes about 16 seconds at 64 KiB/s, so a capped exchange is certain to be unfinished
      // when the session test ends it.
      response.set_content(std::string(1 << 20, 'b'), "application/octet-stream");
    });
    // 4096 bytes with no length announced: only counting what arrives can hold it to a limit.
    routes.Get("/unannounced", [](const httplib::Request&, httplib::Response& response) {
      // Chunked transfer carries no Content-Length. Four pieces of 1024 bytes are written at
      // offsets 0 to 3072, and the call at offset 4096 ends the body.
      response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 4096) {
          sink.done();
          return true;
        }
        const std::string data(1024, 'c');
        return sink.write(data.data(), data.size());
      });
    });
    add_redirect_chain(routes);
    // Three pauses of 600 ms make the body last 1.8 s, past the one second limit of fast().
    add_dribble(routes, "/slow-body", 4000, 600ms);
    // The head comes after 2.5 s, later than the 2 s up to which the time limit test accepts a
    // timeout.
    add_dribble(routes, "/slow-head", 100, 0ms, 2500ms);
    // Each phase alone stays inside one second; together they take longer.
    add_dribble(routes, "/steady", 4000, 200ms, 600ms);
    routes.Get("/cut-off", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // drop the connection after 400 of 1000 bytes
            const std::string data(400, 'y');
            return sink.write(data.data(), data.size());
          });
    });
    server_->start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The delays of the dribbling routes are chosen around this one second; changing it means
  // changing them and the bounds in the time limit test as well.
  static platform::http::Options fast() { return platform::http::options_with_time_limit(1000ms); }

  // Static because the suite's set-up and tear-down run without a fixture object.
  static TestHttpServer* server_;
};

TestHttpServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, SendsOnlyHostAndAcceptAndTakesTheWholeBody) {
  auto response = platform::http::get_whole(server_->url("/hello"), fast());
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello body");

  const auto request = server_->requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/hello");
  EXPECT_EQ(request.headers.count("User-Agent"), 0u);
  EXPECT_EQ(request.headers.count("Accept-Encoding"), 0u);
  EXPECT_EQ(request.headers.count("Cookie"), 0u);
  EXPECT_EQ(request.headers.count("Authorization"), 0u);
  // An assertion that ends the test, because the next line dereferences what find() returns.
  ASSERT_EQ(request.headers.count("Accept"), 1u);
  EXPECT_EQ(request.headers.find("Accept")->second, "*/*");
  EXPECT_EQ(request.headers.count("Host"), 1u);
}

// Going over the limit is not a failure: the call still succeeds, with the status, an empty body
// and too_large set. The limit is inclusive, so the ten bytes of "hello body" pass at 10 and not
// at 9.
TEST_F(HttpClientTest, ASmallDocumentIsHeldToItsLimitAnnouncedOrNot) {
  struct Case {
    const char* path;
    std::size_t limit;
    long status;
    std::string body;
    bool too_large;
  };
  const Case cases[] = {
      {"/hello", 100, 200, "hello body", false},
      {"/hello", 10, 200, "hello body", false},  // exactly the limit
      {"/hello", 9, 200, "", true},              // announced beyond it: nothing is read
      {"/unannounced", 4096, 200, std::string(4096, 'c'), false},
      {"/unannounced", 4095, 200, "", true},  // received beyond it
      {"/status/404", 1, 404, "", false},     // another status: its page is not read
      {"/status/503", 1, 503, "", false},
  };
  for (const Case& c : cases) {
    auto document = platform::http::get_small_document(server_->url(c.path), fast(), c.limit);
    ASSERT_TRUE(document) << c.path << " " << c.limit << ": " << document.error();
    EXPECT_EQ(document->status, c.status) << c.path << " " << c.limit;
    EXPECT_EQ(document->body, c.body) << c.path << " " << c.limit;
    EXPECT_EQ(document->too_large, c.too_large) << c.path << " " << c.limit;
  }
  // The 400 bytes that arrive are well within the limit, yet the document fails because 1000 were
  // announced.
  EXPECT_FALSE(platform::http::get_small_document(server_->url("/cut-off"), fast(), 4096));
}

TEST_F(HttpClientTest, KeepsNoCookiesAcrossRedirects) {
  auto response = platform::http::get_whole(server_->url("/set-cookie"), fast());
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "hello body");
  const auto requests = server_->requests();
  // The last request is the one made after the redirect; checking its target first shows that the
  // cookie check looks at the right one.
  EXPECT_EQ(requests.back().target, "/hello");
  EXPECT_EQ(requests.back().headers.count("Cookie"), 0u);
}

// An error status is a result for the caller to judge, not a failure of the call. That holds for
// 204, which has no body, and for 599, which has no standard meaning.
TEST_F(HttpClientTest, AnswersTheFinalStatusWhateverItIs) {
  for (const long code : {200L, 204L, 404L, 500L, 503L, 599L}) {
    auto response = platform::http::get_whole(server_->url("/status/" + std::to_string(code)), fast());
    ASSERT_TRUE(response) << code << ": " << response.error();
    EXPECT_EQ(response->status, code);
  }
}

// Skip is a normal way to end: the call succeeds and returns the head, although the server had a
// page to send and on_body was never called.
TEST_F(HttpClientTest, SkippingTheBodyEndsTheExchangeWithItsHead) {
  bool body_seen = false;
  platform::http::Receiver receiver;
  receiver.on_head = [](const platform::http::ResponseHead&) -> Result<platform::http::BodyAction> {
    return platform::http::BodyAction::Skip;
  };
  receiver.on_body = [&](std::string_view) -> Status {
    body_seen = true;
    return {};
  };
  auto head = platform::http::get(server_->url("/status/404"), fast(), receiver);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 404);
  EXPECT_FALSE(body_seen);
}

// The receiver's own text must come back unchanged, not replaced by libcurl's message about a
// failed write. With on_head left unset the body is delivered.
TEST_F(HttpClientTest, AReceiverFailureIsTheCallsFailure) {
  platform::http::Receiver receiver;
  receiver.on_body = [](std::string_view) -> Status { return fail("No space left on device (os error 28)"); };
  auto head = platform::http::get(server_->url("/hello"), fast(), receiver);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error(), "No space left on device (os error 28)");
}

// libcurl is a C library, so an exception must not travel through it out of a callback. Both
// callbacks are tried: bad_alloc turns into the fixed kOutOfMemory text, another standard
// exception into its what().
TEST_F(HttpClientTest, AnExceptionInAReceiverIsAFailureNotTheEndOfTheProcess) {
  platform::http::Receiver receiver;
  receiver.on_body = [](std::string_view) -> Status { throw std::bad_alloc(); };
  auto in_body = platform::http::get(server_->url("/hello"), fast(), receiver);
  ASSERT_FALSE(in_body);
  EXPECT_EQ(in_body.error(), kOutOfMemory);

  platform::http::Receiver head_receiver;
  head_receiver.on_head = [](const platform::http::ResponseHead&) -> Result<platform::http::BodyAction> {
    throw std::length_error("too long");
  };
  auto in_head = platform::http::get(server_->url("/hello"), fast(), head_receiver);
  ASSERT_FALSE(in_head);
  EXPECT_EQ(in_head.error(), "too long");
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  // Ten redirects mean eleven requests, the last of them to /redirect/0. Starting at 11, the
  // eleventh redirect is refused and the call fails even though the target exists.
  auto ten = platform::http::get_whole(server_->url("/redirect/10"), fast());
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = platform::http::get_whole(server_->url("/redirect/11"), fast());
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "Maximum (10) redirects followed");
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttpAndHttpsAlsoOnRedirects) {
  auto redirected = platform::http::get_whole(server_->url("/to-file"), fast());
  ASSERT_FALSE(redirected);
  // Only the quoted scheme is compared here, while the direct request below is held to the full
  // text.
  EXPECT_NE(redirected.error().find("\"file\""), std::string::npos) << redirected.error();

  auto direct = platform::http::get_whole("file:///etc/hostname", fast());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "Protocol \"file\" not supported or disabled in libcurl");
}

TEST_F(HttpClientTest, TakesNoResponseCompression) {
  auto response = platform::http::get_whole(server_->url("/compressible"), fast());
  ASSERT_TRUE(response) << response.error();
  // The body must arrive as the 4096 plain bytes; a compressed answer passed on undecoded would be
  // shorter.
  EXPECT_EQ(response->body, std::string(4096, 'a'));
}

TEST_F(HttpClientTest, TheTimeLimitAppliesToTheResponseAndAgainToTheBody) {
  // libcurl's wording; the milliseconds are those of the phase that ran out (the limit or a
  // little more on a busy machine).
  const auto timed_out = [](const std::string& text, const std::string& tail) {
    std::smatch match;
    return std::regex_match(text, match, std::regex("Operation timed out after (\\d+) milliseconds with " + tail)) &&
           std::stoi(match[1].str()) >= 1000 && std::stoi(match[1].str()) < 2000;
  };
  auto slow_head = platform::http::get_whole(server_->url("/slow-head"), fast());
  ASSERT_FALSE(slow_head);
  EXPECT_TRUE(timed_out(slow_head.error(), "0 bytes received")) << slow_head.error();

  // The first 1000 bytes arrive at once and more follow every 600 ms, so how many are in at the
  // timeout is left open; the 4000 is the announced length.
  auto slow_body = platform::http::get_whole(server_->url("/slow-body"), fast());
  ASSERT_FALSE(slow_body);
  EXPECT_TRUE(timed_out(slow_body.error(), "\\d+ out of 4000 bytes received")) << slow_body.error();

  // 0.6 s for the head plus 0.6 s for the body: each phase within its own second.
  auto steady = platform::http::get_whole(server_->url("/steady"), fast());
  // The whole exchange takes about 1.2 s, so one limit over head and body together would make this
  // fail.
  ASSERT_TRUE(steady) << steady.error();
  EXPECT_EQ(steady->body.size(), 4000u);
}

TEST_F(HttpClientTest, ABodyThatBreaksOffFails) {
  auto response = platform::http::get_whole(server_->url("/cut-off"), fast());
  ASSERT_FALSE(response);
  // 1000 bytes announced less the 400 sent leaves the 600 in the text.
  EXPECT_EQ(response.error(), "transfer closed with 600 bytes remaining to read");
}

// The first three addresses have no scheme and must fail as malformed instead of being completed
// by a guess. The last one is well formed but finds nothing listening.
TEST_F(HttpClientTest, TransportFailuresAreLibcurlsOwnTexts) {
  struct Case {
    std::string url;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", "URL using bad/illegal format or missing URL"},
      {"/patches/a.pak", "URL using bad/illegal format or missing URL"},
      {"play.example/patches/manifest.json", "URL using bad/illegal format or missing URL"},
      {"http://127.0.0.1:1/x", "Failed to connect to 127.0.0.1 port 1 after"},
  };
  for (const auto& c : cases) {
    auto response = platform::http::get_whole(c.url, fast());
    ASSERT_FALSE(response) << c.url;
    // rfind with position 0 tests for a prefix; the connect message goes on with a time that
    // differs from run to run.
    EXPECT_EQ(response.error().rfind(c.text, 0), 0u) << c.url << ": " << response.error();
  }
}

// Each UTF-8 byte outside ASCII is escaped on its own, so the first Cyrillic letter becomes
// %D0%9A. The '?' and '=' stay as they are, and the fragment never reaches the server.
TEST_F(HttpClientTest, PercentEncodesThePathAndQueryAndDropsTheFragment) {
  auto response = platform::http::get_whole(server_->url("/files/a b/Кейлис.pak?v=1 2#part two"), fast());
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(server_->requests().back().target,
            "/files/a%20b/%D0%9A%D0%B5%D0%B9%D0%BB%D0%B8%D1%81.pak?v=1%202");
}

// The bytes of one exchange of a session, and how it ended.
struct Exchange {
  platform::http::Receiver receiver;
  std::string body;
  // Empty until run_until stores the end, so has_value() tells whether the exchange is over.
  std::optional<platform::http::Finished> end;
  Exchange() {
    // The callback holds the address of this object. An Exchange must therefore stay where it was
    // built: the callback of a copy would still append to the first one's body.
    receiver.on_body = [this](std::string_view chunk) -> Status {
      body += chunk;
      return {};
    };
  }
};

// Drives the session until done() holds, storing each end in the Exchange with the same id. It
// also returns after five seconds without reporting that, so callers have to check the result
// themselves.
void run_until(platform::http::Session& session, std::map<std::uint64_t, Exchange*> exchanges,
               const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    // Short runs of 50 ms let done() be asked again in between. An id missing from the map makes
    // at() throw, so an unexpected end cannot pass unnoticed.
    for (platform::http::Finished& finished : session.run(50ms)) exchanges.at(finished.id)->end = std::move(finished);
  }
}

// A session takes the handles of ended exchanges again for the next ones: nothing of an
// ended exchange, its header lines or a pause under the rate cap, may reach a later one.
TEST_F(HttpClientTest, ExchangesOneAfterAnotherInASessionCarryNothingOfTheEarlierOnes) {
  platform::http::Session session(fast());
  Exchange ranged, plain;
  // Bytes 4000 to the end of a 4096 byte body are 96 bytes, answered with 206. Had the header
  // stayed on the reused handle, the second exchange would get the same instead of 200 and all
  // 4096.
  ASSERT_TRUE(session.start(1, {server_->url("/compressible"), {"Range: bytes=4000-"}, std::nullopt}, ranged.receiver));
  run_until(session, {{1, &ranged}}, [&] { return ranged.end.has_value(); });
  // An exchange that never ended and one that ended in an error both stop the test here, each with
  // its own message.
  ASSERT_TRUE(ranged.end && ranged.end->result) << (ranged.end ? ranged.end->result.error() : "no end");
  EXPECT_EQ(ranged.end->result->status, 206);
  EXPECT_EQ(ranged.body, std::string(96, 'a'));

  ASSERT_TRUE(session.start(2, {server_->url("/compressible"), {}, std::nullopt}, plain.receiver));
  run_until(session, {{2, &plain}}, [&] { return plain.end.has_value(); });
  ASSERT_TRUE(plain.end && plain.end->result);
  EXPECT_EQ(plain.end->result->status, 200);
  EXPECT_EQ(plain.body, std::string(4096, 'a'));
  EXPECT_EQ(server_->requests().back().headers.count("Range"), 0u);

  // Under a cap of 64 KiB/s a large body pauses within the first quarter second; ended there,
  // its exchange leaves the next one of the session free to run at once.
  platform::http::Session capped(fast(), 64 * 1024);
  Exchange large, after;
  ASSERT_TRUE(capped.start(3, {server_->url("/large"), {}, std::nullopt}, large.receiver));
  // 300 ms lies just past the quarter second in which the cap takes effect, so the exchange is
  // paused when it is ended.
  const auto paused_by = std::chrono::steady_clock::now() + 300ms;
  // This wait ends by the clock and not by the exchange, which is meant to be still open.
  run_until(capped, {{3, &large}}, [&] { return std::chrono::steady_clock::now() > paused_by; });
  ASSERT_FALSE(large.end.has_value());
  // Some bytes must have arrived, otherwise the exchange might have been ended before it was ever
  // paused.
  ASSERT_GT(large.body.size(), 0u);
  capped.abort(3);
  ASSERT_TRUE(capped.start(4, {server_->url("/hello"), {}, std::nullopt}, after.receiver));
  // Only id 4 is in the map, so an end still reported for the aborted 3 would throw.
  run_until(capped, {{4, &after}}, [&] { return after.end.has_value(); });
  ASSERT_TRUE(after.end && after.end->result) << (after.end ? after.end->result.error() : "no end");
  EXPECT_EQ(after.body, "hello body");
}

// Outer blanks go, and so do tabs and newlines inside; backslashes become slashes. An existing
// escape such as %25 is not escaped a second time, and the scheme keeps its case.
TEST(RequestUrl, FollowsTheWhatwgRulesThatMatterHere) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"https://h/p/a.pak", "https://h/p/a.pak"},
      {"  https://h/a\tb\n.pak ", "https://h/ab.pak"},
      {"https://h/a b", "https://h/a%20b"},
      {"https://h/\"<>`{}", "https://h/%22%3C%3E%60%7B%7D"},
      {"https://h/q?a'b c", "https://h/q?a%27b%20c"},
      {"https://h/x#frag ment", "https://h/x"},
      {"https://h/data\\textures\\a.pak", "https://h/data/textures/a.pak"},
      {"https://h/100%25", "https://h/100%25"},
      {"https://h/ä", "https://h/%C3%A4"},
      {"HTTP://h/x", "HTTP://h/x"},
  };
  for (const auto& c : cases) {
    auto url = platform::http::request_url(c.in);
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(*url, c.out) << c.in;
  }
  // None of these begins with a usable scheme: it is absent, empty before the colon, or starts
  // with a digit.
  for (const char* bad : {"", "   ", "/x", "h/x", "1http://h/x", ":x"}) {
    EXPECT_FALSE(platform::http::request_url(bad)) << bad;
  }
}

TEST(ReasonPhrase, StandardPhraseOrUnknown) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(304), "Not Modified");
  EXPECT_EQ(reason_phrase(401), "Unauthorized");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
  // 306 falls in a range of known codes but has no phrase in use, so it gets the same text as the
  // unassigned 599 and 0.
  EXPECT_EQ(reason_phrase(306), "<unknown status code>");
  EXPECT_EQ(reason_phrase(418), "<unknown status code>");  // "(Unused)" in the registry
  EXPECT_EQ(reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(reason_phrase(0), "<unknown status code>");
}

// The certificates are made once for the suite, while the tests start separate servers with the
// certificate they need.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the certificates are written below it; the tear-down deletes
    // the two in the opposite order.
    folder_ = new test::TempDir();
    pki_ = new test::TestPki(folder_->path() / "pki");
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete folder_;
  }
  // The caller owns the server and must keep the pointer for as long as it sends requests.
  static std::unique_ptr<TestHttpServer> serve(const std::filesystem::path& cert,
                                               const std::filesystem::path& key) {
    auto server = std::make_unique<TestHttpServer>(cert, key);
    server->routes().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("secure hello", "text/plain");
    });
    server->start();
    return server;
  }
  static platform::http::Options trusting_test_ca() {
    auto options = platform::http::options_with_time_limit(5000ms);
    // Trust in the test CA comes from this setting alone; options without it fall back on the
    // system's bundle.
    options.ca_file = pki_->ca_cert;
    return options;
  }

  static test::TempDir* folder_;
  static test::TestPki* pki_;
};

test::TempDir* HttpsTest::folder_ = nullptr;
test::TestPki* HttpsTest::pki_ = nullptr;

// Both requests go to the same server with the same certificate. Only the CA setting differs, so
// the second failure can come from nothing else.
TEST_F(HttpsTest, VerifiesThePeerAgainstTheTrustedCa) {
  auto server = serve(pki_->server_cert, pki_->server_key);
  auto response = platform::http::get_whole(server->url("/hello"), trusting_test_ca());
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "secure hello");

  // The system's bundle does not know the test CA.
  auto system = platform::http::get_whole(server->url("/hello"), platform::http::options_with_time_limit(5000ms));
  ASSERT_FALSE(system);
  EXPECT_NE(system.error().find("SSL certificate problem"), std::string::npos) << system.error();
}

TEST_F(HttpsTest, NeverFollowsARedirectFromHttpsToHttp) {
  TestHttpServer plain;
  plain.routes().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("plain hello", "text/plain");
  });
  plain.start();
  auto server = serve(pki_->server_cert, pki_->server_key);
  // The address is copied into the handler as a string, so the handler does not refer to the plain
  // server.
  const std::string plain_hello = plain.url("/hello");
  server->routes().Get("/down", [plain_hello](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain_hello);
  });
  server->routes().Get("/along", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/hello");
  });
  auto down = platform::http::get_whole(server->url("/down"), trusting_test_ca());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), platform::http::kInsecureRedirect);
  // An empty list shows that the redirect was refused before any request went out in plain text,
  // not after the answer came back.
  EXPECT_TRUE(plain.requests().empty());

  // A redirect that stays on HTTPS is still followed, so the refusal above is about the change of
  // scheme.
  auto along = platform::http::get_whole(server->url("/along"), trusting_test_ca());
  ASSERT_TRUE(along) << along.error();
  EXPECT_EQ(along->body, "secure hello");
}

// A location without a scheme takes that of the address it came from, so "/patches/m.json" and
// "//b.example/m.json" stay on HTTPS. "http:m.json" names a scheme even without slashes and is
// refused. Case and leading blanks make no difference, and from HTTP both schemes are allowed.
TEST(RedirectRule, HttpsHandsOverOnlyToHttps) {
  struct Case {
    const char* from;
    const char* location;
    bool allowed;
  };
  const Case cases[] = {
      {"https://a.example/m.json", "http://a.example/m.json", false},
      {"https://a.example/m.json", " HTTP://b.example/ ", false},
      {"https://a.example/m.json", "ftp://a.example/m.json", false},
      {"HTTPS://a.example/m.json", "http:m.json", false},
      {"https://a.example/m.json", "https://b.example/m.json", true},
      {"https://a.example/m.json", "/patches/m.json", true},
      {"https://a.example/m.json", "//b.example/m.json", true},
      {"https://a.example/m.json", "other.json?x=1", true},
      {"http://a.example/m.json", "http://b.example/m.json", true},
      {"http://a.example/m.json", "https://b.example/m.json", true},
  };
  for (const Case& c : cases) {
    const auto checked = platform::http::check_redirect(c.from, c.location);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.from << " -> " << c.location;
    if (!checked) {
      EXPECT_EQ(checked.error(), platform::http::kInsecureRedirect);
    }
  }
}

TEST_F(HttpsTest, RefusesACertificateForAnotherHost) {
  auto server = serve(pki_->wrong_host_cert, pki_->wrong_host_key);
  auto response = platform::http::get_whole(server->url("/hello"), trusting_test_ca());
  ASSERT_FALSE(response);
  // The message has to name the host that was asked for, which shows that the name check failed
  // and not the connection.
  EXPECT_NE(response.error().find("127.0.0.1"), std::string::npos) << response.error();
  EXPECT_NE(response.error().find("SSL"), std::string::npos) << response.error();
}

TEST_F(HttpsTest, RefusesACertificateFromAnUntrustedCa) {
  auto server = serve(pki_->untrusted_cert, pki_->untrusted_key);
  auto response = platform::http::get_whole(server->url("/hello"), trusting_test_ca());
  ASSERT_FALSE(response);
  // The test CA is trusted here, yet the certificate is refused: a CA file does not make other
  // issuers acceptable.
  EXPECT_EQ(response.error().rfind("SSL certificate problem", 0), 0u) << response.error();
}

}  // namespace
}  // namespace nk
