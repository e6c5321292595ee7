// The server's news as the launcher takes it from a real server on loopback: shown, bounded,
// refused when malformed or unsigned in a keyed build, kept for an offline start, and pictures
// only from the news file's own folder and only as images.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/utc_time.hpp"
#include "news/news_document.hpp"
#include "news/news_feed.hpp"
#include "platform/sha256.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test publishes files on a loopback FileServer, points a NewsSource at it and checks the
// Json that load_news answers. The helpers build the document on the way in (item, then news_text)
// and reduce the answer on the way out (titles). The saved copy lies in the test's own TempDir, so
// a test about the copy has to keep one TempDir across several servers. One bad item is dropped
// while the rest are shown, whereas a bad file fails the whole load. kPng is just the eight
// signature bytes of a PNG and filler, which is enough for the picture to be taken as image/png.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p');
// A fixed clock for the signed cases: their expiry of kNow + 24h is 2027-03-02T12:00:00Z and stays
// in the future whatever day the test runs.
const std::chrono::sys_seconds kNow = parse_utc_timestamp("2027-03-01T12:00:00Z").value();

// Valid as it stands, so a test spells out just the field it wants to break. Keys in `extra`
// replace the defaults or are added: {"text", 5} overwrites the text, while {"link", ...} is new.
Json item(std::string title, Json extra = Json::object()) {
  Json news = {{"title", std::move(title)}, {"text", "Сервер будет недоступен с 10:00 до 12:00."}, {"date", "2027-01-10"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) news[it.key()] = it.value();
  return news;
}

// `stamp` supplies top-level fields that stand beside `items`, such as the version and expiry of
// signed news. The result is the exact text to serve, final newline included, and a signature has
// to be made over these same bytes.
std::string news_text(Json items, Json stamp = Json::object()) {
  Json document = std::move(stamp);
  document["items"] = std::move(items);
  return dump_compact(document) + "\n";
}

// Leaves `trust` at its defaults, with no key set here, so unsigned news is taken unless the test
// adds a key. The two-second limit keeps an unanswered request from holding up the test.
NewsSource source_for(const test::FileServer& server, const test::TempDir& state) {
  NewsSource source;
  source.news_url = server.url("/patches/news.json");
  source.saved_copy = state / "news.json";
  source.options = platform::http::options_with_time_limit(2000ms);
  return source;
}

std::vector<std::string> titles(const Json& answer) {
  std::vector<std::string> shown;
  for (const Json& news : answer.at("items")) shown.push_back(news.at("title").get<std::string>());
  return shown;
}

// The picture comes back inside the answer as a data URL of the served bytes, while the link is
// passed on as plain text.
TEST(News, ItemsAreShownWithLinkAndPictureAsData) {
  test::TempDir state;
  const test::FileServer server(
      "/patches", {{"news.json", news_text(Json::array({item("Патч 5.2", {{"link", "https://forum.example/patch"},
                                                                          {"picture", "news/patch.png"}})}))},
                   {"news/patch.png", kPng}});
  auto answer = load_news(source_for(server, state));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->at("items").size(), 1u);
  const Json& shown = answer->at("items")[0];
  EXPECT_EQ(shown.at("title"), "Патч 5.2");
  EXPECT_EQ(shown.at("date"), "2027-01-10");
  EXPECT_EQ(shown.at("link"), "https://forum.example/patch");
  EXPECT_EQ(shown.at("picture"), "data:image/png;base64," + base64_encode(kPng));
  // False marks an answer that came from the server and not from the saved copy.
  EXPECT_EQ(answer->at("saved"), false);
}

// Nine faulty items come first, then one at the limit and seven plain ones. Eight are valid and
// six are shown: the title of 80 characters and items 1 to 5. Since the first nine are all
// dropped, the cut must count kept items and not positions in the file.
TEST(News, ItemsOutOfBoundsAreLeftOutAndTheListIsCut) {
  Json items = Json::array();
  items.push_back(item(std::string(81, 'x')));                                          // title too long
  items.push_back(item("long text", {{"text", std::string(281, 't')}}));                  // text too long
  items.push_back(item("plain link", {{"link", "http://forum.example/"}}));                // not https
  items.push_back(item("script link", {{"link", "javascript:alert(1)"}}));
  // Well formed as text, but February has no 30th day, so the date is checked against the
  // calendar.
  items.push_back(item("bad date", {{"date", "2027-02-30"}}));
  items.push_back(item("two lines\ntitle"));
  items.push_back(item("a number", {{"text", 5}}));
  items.push_back(item("up the tree", {{"picture", "../secret.png"}}));
  items.push_back(item("another origin", {{"picture", "https://elsewhere.example/x.png"}}));
  items.push_back(item(std::string(80, 'y')));  // exactly at the limit: kept
  for (int i = 1; i <= 7; ++i) items.push_back(item(fmt::format("item {}", i)));
  test::TempDir state;
  const test::FileServer server("/patches", {{"news.json", news_text(items)}});
  auto answer = load_news(source_for(server, state));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_THAT(titles(*answer), ::testing::ElementsAre(std::string(80, 'y'), "item 1", "item 2", "item 3", "item 4",
                                                      "item 5"));
  // The operator's reading refuses the same file, naming the first fault.
  EXPECT_THAT(read_news(news_text(items), NewsReading::Strict).error(), HasSubstr("item 1: `title` longer than 80"));
}

TEST(News, AFileThatIsNotNewsOrTooLargeIsRefused) {
  // In the last case the padding alone is kNewsFileLimit spaces, and the JSON around it takes the
  // body past the limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "<html><script>alert(1)</script></html>"},
      {"a list", "[]"},
      {"no items", "{\"news\": []}"},
      {"items not a list", "{\"items\": {}}"},
      {"too large", news_text(Json::array({item("big", {{"padding", std::string(kNewsFileLimit, ' ')}})}))},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    test::TempDir state;
    const test::FileServer server("/patches", {{"news.json", body}});
    auto answer = load_news(source_for(server, state));
    ASSERT_FALSE(answer);
    // Whatever the cause, the error starts with the name of the file.
    EXPECT_THAT(answer.error(), StartsWith("news.json: "));
  }
}

TEST(News, PicturesAreShownOnlyFromTheNewsFolderAndOnlyAsImages) {
  // This server exists to be left alone: its list of requests is checked at the end.
  const test::FileServer elsewhere("/x", {{"x.png", kPng}});
  // Served below under a .png name, so the ending says image while the content does not. The
  // content decides.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  Json items = Json::array({
      item("html picture", {{"picture", "news/page.png"}}),
      item("missing picture", {{"picture", "news/none.png"}}),
      item("large picture", {{"picture", "news/large.png"}}),
      item("jpeg", {{"picture", "news/photo.jpg"}}),
      item("webp", {{"picture", "news/photo.webp"}}),
  });
  // A picture named by an address of another origin makes the whole item wrong: left out.
  items.push_back(item("other origin", {{"picture", elsewhere.url("/x/x.png")}}));
  test::TempDir state;
  // The large picture exceeds kNewsPictureLimit by the 48 bytes of kPng. The WebP header needs its
  // explicit length of 16, because a plain literal would end at the first zero byte, after five
  // characters.
  const test::FileServer server(
      "/patches", {{"news.json", news_text(items)},
                   {"news/page.png", svg},
                   {"news/large.png", kPng + std::string(kNewsPictureLimit, 'p')},
                   {"news/photo.jpg", "\xFF\xD8\xFF\xE0 jpeg"},
                   {"news/photo.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)}});
  auto answer = load_news(source_for(server, state));
  ASSERT_TRUE(answer) << answer.error();
  std::map<std::string, std::string> pictures;
  for (const Json& shown : answer->at("items")) {
    // An empty string means the item was shown without a picture, and a title absent from the map
    // means the item was dropped. Sixteen characters reach exactly through "data:image/jpeg;",
    // which checks the type without the encoded bytes.
    pictures[shown.at("title")] = shown.contains("picture") ? shown.at("picture").get<std::string>().substr(0, 16) : "";
  }
  EXPECT_EQ(pictures, (std::map<std::string, std::string>{{"html picture", ""},
                                                         {"missing picture", ""},
                                                         {"large picture", ""},
                                                         {"jpeg", "data:image/jpeg;"},
                                                         {"webp", "data:image/webp;"}}));
  // Not even a request may go to the other origin; leaving the picture out after fetching it would
  // fail here.
  EXPECT_TRUE(elsewhere.targets().empty());
}

TEST(News, TheLastGoodCopyServesAnOfflineStartAndGoesWhenNewsIsWithdrawn) {
  // Outlives every server below, so the copy saved by the first load is the one the later steps
  // meet.
  test::TempDir state;
  // Declared outside the block so that the address is still at hand once its server has been
  // destroyed.
  NewsSource source;
  {
    const test::FileServer server("/patches", {{"news.json", news_text(Json::array({item("Патч 5.2")}))}});
    source = source_for(server, state);
    ASSERT_TRUE(load_news(source));
  }
  // The server is gone: the copy of that address answers.
  auto offline = load_news(source);
  ASSERT_TRUE(offline) << offline.error();
  EXPECT_THAT(titles(*offline), ::testing::ElementsAre("Патч 5.2"));
  EXPECT_EQ(offline->at("saved"), true);
  // Another server's address never gets this server's news.
  NewsSource other = source;
  // Keeps the same saved_copy path and changes only the address, so this load finds a copy on disk
  // that belongs to another address and must not use it.
  other.news_url = "http://127.0.0.1:1/other/news.json";
  EXPECT_FALSE(load_news(other));
  // A malformed file is refused without touching the copy; no news published drops it.
  {
    const test::FileServer server("/patches", {{"news.json", "{"}});
    ASSERT_FALSE(load_news(source_for(server, state)));
    EXPECT_TRUE(std::filesystem::exists(state / "news.json"));
  }
  {
    // A server that answers but has no news.json means that no news is published: a success with
    // an empty list, unlike a server that can't be reached.
    const test::FileServer server("/patches", {});
    auto none = load_news(source_for(server, state));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->at("items").empty());
  }
  // With the copy gone, a later offline start can't bring withdrawn news back.
  EXPECT_FALSE(std::filesystem::exists(state / "news.json"));
}

// The first two flags say what the server publishes; picture_shown and refusal say what the load
// must make of it.
struct SignedCase {
  const char* name;
  bool signature;
  bool picture_digest;
  bool picture_shown;
  std::string_view refusal;  // empty: taken
};

TEST(News, AKeyedLauncherTakesOnlySignedNewsAndPicturesTheSignatureNames) {
  const auto key = platform::Ed25519SecretKey::generate().value();
  const std::vector<SignedCase> cases = {
      {"signed, picture with its digest", true, true, true, {}},
      {"signed, picture without a digest", true, false, false, {}},
      {"unsigned", false, true, false, kSignatureMissing},
  };
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json extra = {{"picture", "p.png"}};
    if (c.picture_digest) extra["pictureSha256"] = platform::sha256_hex(kPng);
    // The signature covers `body`, so the string signed and the string served must be the same
    // one.
    const std::string body = news_text(Json::array({item("signed", extra)}),
                                       Json{{"version", 7}, {"expires", utc_timestamp_text(kNow + 24h)}});
    std::map<std::string, std::string> files = {{"news.json", body}, {"p.png", kPng}};
    if (c.signature) {
      files["news.json.sig"] = manifest_signature_text({manifest_key_id(key.public_key()), key.sign(body).value()});
    }
    test::TempDir state;
    const test::FileServer server("/patches", files);
    NewsSource source = source_for(server, state);
    // Setting a key is what makes the signature required.
    source.trust.keys = {key.public_key()};
    // Lies in the TempDir of this case, so version 7 noted in one case can't affect the next.
    source.trust.versions_file = state / "versions.json";
    source.trust.now = kNow;
    auto answer = load_news(source);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error(), HasSubstr(std::string(c.refusal)));
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->at("items").size(), 1u);
    // Without a signed digest the item stays and only its picture goes.
    EXPECT_EQ(answer->at("items")[0].contains("picture"), c.picture_shown);
  }
}

// No key is set here, yet the digest still counts. The file served is an image in the right
// folder, so the digest of other content is the one thing against it.
TEST(News, APictureThatIsNotTheSignedOneIsLeftOut) {
  Json items = Json::array({item("swapped", {{"picture", "p.png"}, {"pictureSha256", platform::sha256_hex("another picture")}})});
  test::TempDir state;
  const test::FileServer server("/patches", {{"news.json", news_text(items)}, {"p.png", kPng}});
  auto answer = load_news(source_for(server, state));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->at("items")[0].contains("picture"));
}

// The last path segment gives way to news.json, and any query or fragment is dropped. A bare host
// gets /news.json.
TEST(News, TheNewsFileLiesBesideTheManifest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://cdn.example/patches/manifest.json", "https://cdn.example/patches/news.json"},
      {"https://cdn.example/manifest.json?channel=beta", "https://cdn.example/news.json"},
      {"http://127.0.0.1:8080/a/b/m.json#x", "http://127.0.0.1:8080/a/b/news.json"},
      {"https://cdn.example", "https://cdn.example/news.json"},
  };
  for (const auto& [manifest, news] : cases) EXPECT_EQ(news_address(manifest), news) << manifest;
  // The picture's path is resolved against the folder of the news file.
  EXPECT_EQ(news_picture_address("https://cdn.example/patches/news.json", "news/a.png"),
            "https://cdn.example/patches/news/a.png");
}

}  // namespace
}  // namespace nk
