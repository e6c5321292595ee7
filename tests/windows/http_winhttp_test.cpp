// The WinHTTP client against a loopback server whose every byte and pause the test controls:
// what goes on the wire, redirects, the two time limits and broken bodies, with the same
// outcomes as the libcurl client elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/http_session.hpp"
#include "support/win/raw_http_server.hpp"

namespace nk {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawRequest;

// Answers `total` bytes of "x" in four pieces, `pause` apart, after `head_delay`.
test::RawHttpServer::Route dribble(std::size_t total, std::chrono::milliseconds pause,
                                   std::chrono::milliseconds head_delay = 0ms) {
  // Everything is captured by value because the route runs long after dribble has returned.
  return [=](const RawRequest&, RawConnection& connection) {
    std::this_thread::sleep_for(head_delay);
    // The head announces the full length before any body byte goes out, so the client knows the
    // total even when it gives up halfway. A failed send ends the route.
    if (!connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) +
                         "\r\nConnection: close\r\n\r\n")) {
      return;
    }
    // The step is total / 4, so total must be a multiple of four and at least 4: below that the
    // step is 0 and the loop would not end. With 4000 it sends at 0, 1000, 2000 and 3000.
    for (std::size_t sent = 0; sent < total; sent += total / 4) {
      // There is no pause before the first piece, so four pieces have three pauses: 600ms makes a
      // body of about 1800ms.
      if (sent > 0) std::this_thread::sleep_for(pause);
      if (!connection.send(std::string(total / 4, 'x'))) return;
    }
  };
}

class WinHttpTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, so its list of requests grows from test to test. A test
  // that looks at its own request takes the last entry right after its call.
  static void SetUpTestSuite() {
    server_ = new test::RawHttpServer();
    auto& s = *server_;
    s.route("/hello", [](const RawRequest&, RawConnection& c) { c.respond(200, "hello body"); });
    // "/status/" is 8 characters long, so "/status/404" leaves "404".
    s.route("/status/", [](const RawRequest& r, RawConnection& c) { c.respond(std::stoi(r.target.substr(8)), "status page"); });
    s.route("/redirect/", [](const RawRequest& r, RawConnection& c) {
      // The number in the path counts the redirects still to come: /redirect/10 answers 302 for 10
      // down to 1, then 200 at /redirect/0.
      const int left = std::stoi(r.target.substr(10));
      if (left == 0) c.respond(200, "arrived");
      else c.respond(302, "", "Location: /redirect/" + std::to_string(left - 1) + "\r\n");
    });
    // Resolved against the folder /relative/a/, the ".." leads to /relative/hello-too. A client
    // that resolved it against the root would miss that route.
    s.route("/relative/a/b", [](const RawRequest&, RawConnection& c) { c.respond(301, "", "Location: ../hello-too\r\n"); });
    s.route("/relative/hello-too", [](const RawRequest&, RawConnection& c) { c.respond(200, "relative arrived"); });
    s.route("/to-file", [](const RawRequest&, RawConnection& c) { c.respond(302, "", "Location: file:///C:/windows/win.ini\r\n"); });
    s.route("/chunked", [](const RawRequest&, RawConnection& c) {
      c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    s.route("/cut-off", [](const RawRequest&, RawConnection& c) {
      // 400 of the 1000 announced bytes arrive before the connection ends, which leaves 600
      // missing.
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(400, 'y'));
    });
    s.route("/slow-body", dribble(4000, 600ms));
    s.route("/slow-head", dribble(100, 0ms, 2500ms));
    // The head takes 600ms and the three pauses another 600ms: about 1200ms in all, over the
    // 1000ms limit, yet each part stays within it.
    s.route("/steady", dribble(4000, 200ms, 600ms));
    s.route("/dribbled-head", [](const RawRequest&, RawConnection& c) {
      // The blank line that would end the head is not sent, so the client gets bytes but no
      // complete response.
      c.dribble("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(20, 'a'), 100ms);
    });
    s.route("/silent", [](const RawRequest&, RawConnection&) { std::this_thread::sleep_for(4s); });
    s.route("/files/", [](const RawRequest&, RawConnection& c) { c.respond(200, "file"); });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static platform::http::Options fast() { return platform::http::options_with_time_limit(1000ms); }
  static test::RawHttpServer* server_;
};

test::RawHttpServer* WinHttpTest::server_ = nullptr;

TEST_F(WinHttpTest, SendsOnlyHostAndAcceptAndTakesTheWholeBody) {
  auto response = platform::http::get_whole(server_->url("/hello"), fast());
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello body");
  const RawRequest request = server_->requests().back();
  EXPECT_EQ(request.target, "/hello");
  bool host = false;
  bool accept = false;
  for (const auto& line : request.header_lines) {
    const std::string name = line.substr(0, line.find(':'));
    // Connection is tolerated but not required. Any other header fails the test, and so does a
    // line without a colon, since it is then compared whole.
    EXPECT_TRUE(name == "Host" || name == "Accept" || name == "Connection") << line;
    host |= name == "Host";
    accept |= line == "Accept: */*";
  }
  EXPECT_TRUE(host);
  EXPECT_TRUE(accept);
}

TEST_F(WinHttpTest, AnswersTheFinalStatusAndReadsChunkedBodies) {
  // Error statuses are answers, not failures of the call. The body is not compared because 204 and
  // 304 carry none.
  for (const int code : {200, 204, 304, 404, 500}) {
    auto response = platform::http::get_whole(server_->url("/status/" + std::to_string(code)), fast());
    ASSERT_TRUE(response) << code << ": " << response.error();
    EXPECT_EQ(response->status, code);
  }
  auto chunked = platform::http::get_whole(server_->url("/chunked"), fast());
  ASSERT_TRUE(chunked) << chunked.error();
  EXPECT_EQ(chunked->body, "hello world");
}

TEST_F(WinHttpTest, FollowsTenRedirectsButNotElevenAndResolvesRelativeOnes) {
  auto ten = platform::http::get_whole(server_->url("/redirect/10"), fast());
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->body, "arrived");
  auto eleven = platform::http::get_whole(server_->url("/redirect/11"), fast());
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "Maximum (10) redirects followed");
  auto relative = platform::http::get_whole(server_->url("/relative/a/b"), fast());
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->body, "relative arrived");
}

TEST_F(WinHttpTest, RefusesSchemesOtherThanHttpAndHttpsAlsoOnRedirects) {
  auto redirected = platform::http::get_whole(server_->url("/to-file"), fast());
  ASSERT_FALSE(redirected);
  // Only part of the text is checked: the error has to name the refused scheme in quotes.
  EXPECT_NE(redirected.error().find("\"file\""), std::string::npos) << redirected.error();
  auto direct = platform::http::get_whole("file:///C:/windows/win.ini", fast());
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().find("\"file\""), std::string::npos) << direct.error();
}

TEST_F(WinHttpTest, SkippingTheBodyEndsTheExchangeAndAReceiverFailureIsTheCallsFailure) {
  platform::http::Receiver skip;
  skip.on_head = [](const platform::http::ResponseHead& head) -> Result<platform::http::BodyAction> {
    EXPECT_EQ(head.content_length, 4000u);
    return platform::http::BodyAction::Skip;
  };
  // Reached only if the body is delivered despite Skip; its error would then fail the call and the
  // assertion on head below.
  skip.on_body = [](std::string_view) -> Status { return fail("no body expected"); };
  // The body takes about 1800ms against a limit of 1000ms, so success also shows that the call
  // does not wait for the rest.
  auto head = platform::http::get(server_->url("/slow-body"), fast(), skip);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->status, 200);

  platform::http::Receiver full_disk;
  // The receiver's error has to come back word for word, without a prefix from the client.
  full_disk.on_body = [](std::string_view) -> Status { return fail("There is not enough space on the disk. (os error 112)"); };
  auto failed = platform::http::get(server_->url("/hello"), fast(), full_disk);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "There is not enough space on the disk. (os error 112)");
}

TEST_F(WinHttpTest, TheTimeLimitAppliesToTheResponseAndAgainToTheBody) {
  // Under Wine the limit is kept to within a few hundred milliseconds.
  const auto timed_out = [](const std::string& text, const std::string& tail) {
    std::smatch match;
    // The number is read only after the whole text has matched, so stoi gets digits. A text with
    // 1004 milliseconds passes; 850 or 2500 does not.
    return std::regex_match(text, match, std::regex("Operation timed out after (\\d+) milliseconds with " + tail)) &&
           std::stoi(match[1].str()) >= 900 && std::stoi(match[1].str()) < 2500;
  };
  auto slow_head = platform::http::get_whole(server_->url("/slow-head"), fast());
  ASSERT_FALSE(slow_head);
  EXPECT_TRUE(timed_out(slow_head.error(), "0 bytes received")) << slow_head.error();

  // Pieces leave at about 0, 600, 1200 and 1800ms, so the limit falls in the middle of the body.
  // The count received depends on timing, hence any number is accepted.
  auto slow_body = platform::http::get_whole(server_->url("/slow-body"), fast());
  ASSERT_FALSE(slow_body);
  EXPECT_TRUE(timed_out(slow_body.error(), "\\d+ out of 4000 bytes received")) << slow_body.error();

  auto steady = platform::http::get_whole(server_->url("/steady"), fast());
  ASSERT_TRUE(steady) << steady.error();
  EXPECT_EQ(steady->body.size(), 4000u);
}

// WinHTTP's own time-out restarts with every byte: the limit is kept by our own code.
TEST_F(WinHttpTest, AHeadSentByteByByteEndsAtTheTimeLimit) {
  // The test measures the time itself, because the pattern below accepts any number of
  // milliseconds in the error.
  const auto started = std::chrono::steady_clock::now();
  auto response = platform::http::get_whole(server_->url("/dribbled-head"), fast());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_TRUE(std::regex_match(response.error(), std::regex("Operation timed out after \\d+ milliseconds with 0 bytes received")))
      << response.error();
  EXPECT_LT(took, 2500ms);
}

// The caller's stop ends a fetch within a second even while WinHTTP waits for an answer.
TEST_F(WinHttpTest, AStopEndsAFetchWhoseServerNeverAnswers) {
  // With 20s the time limit cannot be what ends this call, and the server stays silent for 4s;
  // only the stop can end it in time.
  platform::http::Options options = platform::http::options_with_time_limit(20s);
  const auto started = std::chrono::steady_clock::now();
  // The stop turns true 300ms after the start, and the bound of 1300ms below adds the one second
  // allowed for noticing it.
  options.stop = [&] { return std::chrono::steady_clock::now() - started > 300ms; };
  auto response = platform::http::get_whole(server_->url("/silent"), options);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), platform::http::kAbortedText);
  EXPECT_LT(took, 1300ms);
}

TEST_F(WinHttpTest, ABodyThatBreaksOffFails) {
  auto response = platform::http::get_whole(server_->url("/cut-off"), fast());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "transfer closed with 600 bytes remaining to read");
}

TEST_F(WinHttpTest, TransportFailuresKeepTheirMeaning) {
  // An empty text, a bare path and a host without a scheme all get the same error.
  for (const char* url : {"", "/patches/a.pak", "play.example/patches/manifest.json"}) {
    auto response = platform::http::get_whole(url, fast());
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error(), "URL using bad/illegal format or missing URL") << url;
  }
  auto refused = platform::http::get_whole("http://127.0.0.1:1/x", fast());
  ASSERT_FALSE(refused);
  // rfind from position 0 tests for a prefix, so whatever follows the port may vary.
  EXPECT_EQ(refused.error().rfind("Failed to connect to 127.0.0.1 port 1", 0), 0u) << refused.error();
}

TEST_F(WinHttpTest, PercentEncodesThePathAndQueryAndDropsTheFragment) {
  // Spaces become %20 in path and query alike, and each Cyrillic letter becomes its two UTF-8
  // bytes, the first one %D0%9A. The separators "/", "?" and "=" stay, and everything from "#" on
  // is not sent.
  auto response = platform::http::get_whole(server_->url("/files/a b/Кейлис.pak?v=1 2#part two"), fast());
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(server_->requests().back().target, "/files/a%20b/%D0%9A%D0%B5%D0%B9%D0%BB%D0%B8%D1%81.pak?v=1%202");
}

}  // namespace
}  // namespace nk
