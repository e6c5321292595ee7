// nk-manifest news (the bounds checked, the pictures' digests written, the file signed) and
// build --spread-seconds, and nk-devserver --news, read back with the launcher's own reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/manifest/manifest.hpp"
#include "client/manifest/manifest_keys.hpp"
#include "core/json.hpp"
#include "news/news_feed.hpp"
#include "platform/sha256.hpp"
#include "support/file_server.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "devserver_process.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

test::ProcessResult nk_manifest(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::built_program("nk-manifest")};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv);
}

std::string news_with(const Json& item) { return dump_compact(Json{{"items", Json::array({item})}}); }

Json good_item() {
  return {{"title", "Патч 5.2"}, {"text", "Техработы до 12:00."}, {"date", "2027-01-10"}, {"picture", "news/p.png"}};
}

// The public key line of a key made by nk-manifest keygen.
std::string keygen(const fs::path& file) {
  auto made = nk_manifest({"keygen", file.string()});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return made.out.substr(0, made.out.find('\n'));
}

NewsSource keyed_source(const std::string& url, const std::string& public_key, const test::TempDir& dir) {
  NewsSource source;
  source.news_url = url;
  source.trust = {{parse_manifest_key(public_key).value()}, true, dir / "state/versions.json",
                  std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
  source.options = platform::http::options_with_time_limit(5000ms);
  return source;
}

TEST(NkManifestNews, RefusesWhatTheLauncherWouldLeaveOut) {
  const std::vector<std::tuple<const char*, Json, std::string>> cases = {
      {"a plain http link", Json{{"link", "http://forum.example/"}}, "item 1: `link` is not an https address"},
      {"a title too long", Json{{"title", std::string(81, 'x')}}, "item 1: `title` longer than 80 characters"},
      {"a picture elsewhere", Json{{"picture", "https://cdn.example/p.png"}}, "item 1: `picture` is not a path"},
      {"a missing picture", Json{{"picture", "news/none.png"}}, "item 1: picture"},
      {"a picture that is no image", Json{{"picture", "news/page.html"}}, "is not PNG, JPEG or WebP"},
  };
  for (const auto& [name, change, fault] : cases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    test::write_file(dir / "news/p.png", kPng);
    test::write_file(dir / "news/page.html", "<script>alert(1)</script>");
    Json item = good_item();
    for (auto it = change.begin(); it != change.end(); ++it) item[it.key()] = it.value();
    test::write_file(dir / "news.json", news_with(item));
    const auto checked = nk_manifest({"news", (dir / "news.json").string()});
    EXPECT_EQ(checked.exit_code, 2);
    EXPECT_THAT(checked.err, HasSubstr(fault));
  }
}

TEST(NkManifestNews, SignsTheFileWithItsPicturesDigestsAndAKeyedLauncherShowsIt) {
  test::TempDir dir;
  const std::string public_key = keygen(dir / "news.key");
  test::write_file(dir / "patches/news/p.png", kPng);
  test::write_file(dir / "patches/news.json", news_with(good_item()));
  const auto plain = nk_manifest({"news", (dir / "patches/news.json").string()});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_FALSE(fs::exists(dir / "patches/news.json.sig"));

  const auto signed_news = nk_manifest({"news", (dir / "patches/news.json").string(), "--sign", (dir / "news.key").string()});
  ASSERT_EQ(signed_news.exit_code, 0) << signed_news.err;
  const Json published = parse_json_strict(test::read_file(dir / "patches/news.json")).value();
  EXPECT_EQ(published.at("items")[0].at("pictureSha256"), platform::sha256_hex(kPng));
  EXPECT_TRUE(published.contains("version"));

  const test::FileServer server("/patches", {{"news.json", test::read_file(dir / "patches/news.json")},
                                             {"news.json.sig", test::read_file(dir / "patches/news.json.sig")},
                                             {"news/p.png", kPng}});
  auto news = load_news(keyed_source(server.url("/patches/news.json"), public_key, dir));
  ASSERT_TRUE(news) << news.error();
  ASSERT_EQ(news->at("items").size(), 1u);
  EXPECT_TRUE(news->at("items")[0].at("picture").get<std::string>().starts_with("data:image/png;base64,"));
}

TEST(NkManifestBuild, SpreadSecondsSetsTheManifestsSpreadWithinADay) {
  test::TempDir dir;
  test::write_file(dir / "client/a.pak", "a");
  const auto built = nk_manifest({"build", (dir / "client").string(), "-o", (dir / "m.json").string(), "--spread-seconds", "900"});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(manifest_from_text(test::read_file(dir / "m.json")).value().check_spread_seconds, 900u);
  for (const char* wrong : {"86401", "-1", "ten", ""}) {
    const auto refused = nk_manifest({"build", (dir / "client").string(), "--spread-seconds", wrong});
    EXPECT_EQ(refused.exit_code, 2) << wrong;
    EXPECT_THAT(refused.err, HasSubstr("--spread-seconds needs a number of seconds from 0 to 86400")) << wrong;
  }
}

TEST(DevServerNews, ServesSignedNewsWithItsPicture) {
  test::TempDir dir;
  const std::string public_key = keygen(dir / "dev.key");
  test::write_file(dir / "client/bin/game.exe", "game");
  test::write_file(dir / "news/news/p.png", kPng);
  test::write_file(dir / "news/news.json", news_with(good_item()));
  test::DevServerProcess server({"--client", (dir / "client").string(), "--sign", (dir / "dev.key").string(), "--news",
                                 (dir / "news/news.json").string(), "--spread-seconds", "60"});
  auto news = load_news(keyed_source(server.url() + "/patches/news.json", public_key, dir));
  ASSERT_TRUE(news) << news.error();
  EXPECT_EQ(news->at("items")[0].at("title"), "Патч 5.2");
  EXPECT_TRUE(news->at("items")[0].contains("picture"));
  EXPECT_EQ(fetch_manifest(server.url() + "/patches/manifest.json").value().check_spread_seconds, 60u);
}

}  // namespace
}  // namespace nk
