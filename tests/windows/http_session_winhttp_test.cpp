// The WinHTTP Session: several exchanges at once with their own request headers, the head's
// validators and range, the receivers called only on the thread that runs the session, an
// aborted exchange never heard of again, a shared rate cap and transient failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include "platform/http_session.hpp"
#include "support/win/raw_http_server.hpp"

namespace nk {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawRequest;

std::string header_value(const RawRequest& request, std::string_view name) {
  for (const auto& line : request.header_lines) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
  }
  return {};
}

struct Collected {
  std::string body;
  platform::http::ResponseHead head;
  std::thread::id thread;
  bool head_seen = false;
};

platform::http::Receiver collector(Collected& out) {
  platform::http::Receiver receiver;
  receiver.on_head = [&out](const platform::http::ResponseHead& head) -> Result<platform::http::BodyAction> {
    out.head = head;
    out.head_seen = true;
    out.thread = std::this_thread::get_id();
    return platform::http::BodyAction::Read;
  };
  receiver.on_body = [&out](std::string_view chunk) -> Status {
    if (out.thread != std::this_thread::get_id()) return fail("body on another thread");
    out.body.append(chunk);
    return {};
  };
  return receiver;
}

std::map<std::uint64_t, platform::http::Finished> run_all(platform::http::Session& session, std::chrono::milliseconds limit = 20s) {
  std::map<std::uint64_t, platform::http::Finished> done;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (session.running() > 0 && std::chrono::steady_clock::now() < deadline) {
    for (auto& finished : session.run(100ms)) done.emplace(finished.id, std::move(finished));
  }
  return done;
}

class WinHttpSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::RawHttpServer();
    server_->route("/range", [](const RawRequest& r, RawConnection& c) {
      const std::string range = header_value(r, "Range");  // "bytes=N-"
      const std::string whole = "0123456789";
      if (range.empty()) {
        c.respond(200, whole, "ETag: \"v1\"\r\nLast-Modified: Wed, 16 Dec 2026 10:00:00 GMT\r\n");
        return;
      }
      const std::size_t from = std::stoul(range.substr(6));
      c.respond(206, whole.substr(from),
                "ETag: \"v1\"\r\nContent-Range: bytes " + std::to_string(from) + "-9/10\r\n");
    });
    server_->route("/busy", [](const RawRequest&, RawConnection& c) { c.respond(503, "", "Retry-After: 7\r\n"); });
    server_->route("/big", [](const RawRequest&, RawConnection& c) { c.respond(200, std::string(60'000, 'b')); });
    server_->route("/cut-off", [](const RawRequest&, RawConnection& c) {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(400, 'y'));
    });
    // A head that never ends: one byte every 100 ms for about 4.5 s, then the server goes.
    server_->route("/dribbled-head", [](const RawRequest&, RawConnection& c) {
      c.dribble("HTTP/1.1 200 OK\r\nX-Slow: " + std::string(20, 'a'), 100ms);
    });
    // A body that begins and then stops.
    server_->route("/stalled-body", [](const RawRequest&, RawConnection& c) {
      if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(100, 's'))) return;
      std::this_thread::sleep_for(6s);
    });
    server_->route("/hang", [](const RawRequest&, RawConnection& c) {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n12345");
      std::this_thread::sleep_for(1500ms);
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static test::RawHttpServer* server_;
};

test::RawHttpServer* WinHttpSessionTest::server_ = nullptr;

TEST_F(WinHttpSessionTest, RunsExchangesAtOnceWithTheirHeadersAndReadsTheHead) {
  platform::http::Session session(platform::http::options_with_time_limit(10s));
  Collected whole, tail, busy;
  platform::http::Receiver r1 = collector(whole), r2 = collector(tail), r3 = collector(busy);
  ASSERT_TRUE(session.start(1, {server_->url("/range"), {}, std::nullopt}, r1));
  ASSERT_TRUE(session.start(2, {server_->url("/range"), {"Range: bytes=4-"}, std::nullopt}, r2));
  ASSERT_TRUE(session.start(3, {server_->url("/busy"), {}, std::nullopt}, r3));
  EXPECT_EQ(session.running(), 3U);
  auto done = run_all(session);
  ASSERT_EQ(done.size(), 3U);
  for (auto& [id, finished] : done) ASSERT_TRUE(finished.result) << id << ": " << finished.result.error();

  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.head.status, 200);
  EXPECT_EQ(whole.head.etag, "\"v1\"");
  EXPECT_EQ(whole.head.last_modified, "Wed, 16 Dec 2026 10:00:00 GMT");
  EXPECT_FALSE(whole.head.range_start);
  EXPECT_EQ(tail.body, "456789");
  EXPECT_EQ(tail.head.status, 206);
  EXPECT_EQ(tail.head.range_start, 4U);
  EXPECT_EQ(busy.head.status, 503);
  EXPECT_EQ(busy.head.retry_after, std::chrono::seconds(7));
  for (const Collected* c : {&whole, &tail, &busy}) EXPECT_EQ(c->thread, std::this_thread::get_id());
  EXPECT_EQ(session.running(), 0U);
}

TEST_F(WinHttpSessionTest, ACutOffBodyIsTransientAndAnAbortedExchangeIsNeverHeardOfAgain) {
  platform::http::Session session(platform::http::options_with_time_limit(10s));
  Collected cut, hung;
  platform::http::Receiver r1 = collector(cut), r2 = collector(hung);
  ASSERT_TRUE(session.start(1, {server_->url("/cut-off"), {}, std::nullopt}, r1));
  ASSERT_TRUE(session.start(2, {server_->url("/hang"), {}, std::nullopt}, r2));
  std::map<std::uint64_t, platform::http::Finished> done;
  while (!hung.head_seen) {
    for (auto& finished : session.run(50ms)) done.emplace(finished.id, std::move(finished));
  }
  session.abort(2);
  done.merge(run_all(session));
  ASSERT_EQ(done.size(), 1U);
  ASSERT_FALSE(done.at(1).result);
  EXPECT_TRUE(done.at(1).transient) << done.at(1).result.error();
  EXPECT_EQ(done.at(1).result.error().find("transfer closed with 600 bytes remaining to read"), 0U)
      << done.at(1).result.error();
  // The aborted exchange's worker ends meanwhile; its receiver is not called again.
  const std::string hung_body = hung.body;
  std::this_thread::sleep_for(1600ms);  // the server ends the hung answer meanwhile
  (void)session.run(100ms);
  EXPECT_EQ(hung.body, hung_body);
  EXPECT_FALSE(session.start(3, {"no scheme", {}, std::nullopt}, r1));
}

TEST_F(WinHttpSessionTest, TheRateCapHoldsForAllExchangesTogether) {
  constexpr std::uint64_t kRate = 100'000;  // bytes a second; three bodies of 60 000 bytes
  platform::http::Session session(platform::http::options_with_time_limit(20s), kRate);
  Collected bodies[3];
  platform::http::Receiver receivers[3] = {collector(bodies[0]), collector(bodies[1]), collector(bodies[2])};
  const auto started = std::chrono::steady_clock::now();
  for (std::uint64_t id = 0; id < 3; ++id) ASSERT_TRUE(session.start(id, {server_->url("/big"), {}, std::nullopt}, receivers[id]));
  auto done = run_all(session);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(done.size(), 3U);
  for (auto& body : bodies) EXPECT_EQ(body.body.size(), 60'000U);
  // 180 000 bytes at 100 000 a second, the first second's worth at once: at least 0.8 s.
  EXPECT_GE(took, 700ms);
}

// WinHTTP's own time-outs restart with every byte; the session holds each exchange to the limits
// itself, with the same outcome as the libcurl session: the head's time limit, and the low-speed
// rule from the request on (here shortened, as the limits are options).
TEST_F(WinHttpSessionTest, AHeadSentByteByByteOrABodyThatStopsEndsAtTheLimit) {
  platform::http::Options head_limit = platform::http::options_with_time_limit(1000ms);
  platform::http::Options low_speed = platform::http::options_with_time_limit(20s);
  low_speed.low_speed_bytes_per_second = 1024;
  low_speed.low_speed_time = 1000ms;
  struct Case {
    const char* route;
    platform::http::Options options;
    bool timed_out;  // else stalled
  };
  for (const Case& c : {Case{"/dribbled-head", head_limit, true}, Case{"/dribbled-head", low_speed, false},
                        Case{"/stalled-body", low_speed, false}}) {
    platform::http::Session session(c.options);
    Collected got;
    platform::http::Receiver receiver = collector(got);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(session.start(1, {server_->url(c.route), {}, std::nullopt}, receiver));
    auto done = run_all(session, 5s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(done.size(), 1U) << c.route << " still running after 5 s";
    const platform::http::Finished& finished = done.at(1);
    ASSERT_FALSE(finished.result) << c.route;
    EXPECT_TRUE(finished.transient) << c.route;
    EXPECT_TRUE(finished.too_slow) << c.route;
    if (c.timed_out) {
      std::smatch match;
      const std::string& text = finished.result.error();
      ASSERT_TRUE(std::regex_match(text, match, std::regex("Operation timed out after (\\d+) milliseconds with 0 bytes received")))
          << text;
      EXPECT_GE(std::stoi(match[1].str()), 1000) << text;
    } else {
      EXPECT_EQ(finished.result.error(), platform::http::kServerTooSlow) << c.route;
    }
    EXPECT_LT(took, 2500ms) << c.route;
    EXPECT_GE(took, 1000ms) << c.route;
  }
}

}  // namespace
}  // namespace nk
