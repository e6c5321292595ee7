// Download addresses of file names that a web server would otherwise read as something else.
#include <gtest/gtest.h>

#include "client/client_runs.hpp"
#include "client/transfer/file_address.hpp"
#include "core/json.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Letters, digits and the four marks in the last case stay as they are, a slash or backslash
// separates segments, and other bytes become %XX. Encoding goes byte by byte over UTF-8, so ä (C3
// A4) gives two escapes. A percent sign is escaped too: p%41 becomes p%2541, which a server
// decodes back to p%41 and not to pA.
TEST(FileAddress, EverySegmentIsPercentEncoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data/a.pak", "http://h/p/data/a.pak"},
      {"data\\a.pak", "http://h/p/data/a.pak"},
      {"q?x.pak", "http://h/p/q%3Fx.pak"},
      {"h#x.pak", "http://h/p/h%23x.pak"},
      {"p%41.pak", "http://h/p/p%2541.pak"},
      {"a b/c d.pak", "http://h/p/a%20b/c%20d.pak"},
      {"trail.pak ", "http://h/p/trail.pak%20"},
      {"ä.pak", "http://h/p/%C3%A4.pak"},
      {"x+y&z=1;@:!$'()*,.pak", "http://h/p/x%2By%26z%3D1%3B%40%3A%21%24%27%28%29%2A%2C.pak"},
      {"-._~", "http://h/p/-._~"},
  };
  for (const auto& [name, address] : cases) {
    // The base counts the same with or without its final slash; exactly one slash joins it to the
    // name.
    EXPECT_EQ(file_address("http://h/p/", name), address) << name;
    EXPECT_EQ(file_address("http://h/p", name), address) << name;
  }
}

// Each name next to the file a server would serve in its place if the name went unencoded.
TEST(FileAddress, NamesWithReservedBytesAreFetchedFromNginx) {
  test::TempDir www;
  test::TempDir client;
  const std::vector<std::string> names = {"q?x.pak", "h#x.pak", "p%41.pak", "sp ace.pak",
                                          "ä ö.pak", "trail.pak ", "dir ?#%/in side.pak"};
  // Unencoded, "q?x.pak" asks for q with a query, "h#x.pak" for h with a fragment, "p%41.pak"
  // decodes to pA.pak, and "trail.pak " loses its space.
  const std::vector<std::string> decoys = {"q", "h", "pA.pak", "trail.pak"};
  fs::create_directories(www / "patches" / "dir ?#%");
  Json files = Json::array();
  for (const std::string& name : names) {
    const std::string content = "content of " + name;
    test::write_file(www / "patches" / platform::fs_path(name), content);
    // The hash is taken over the real content, so decoy bytes cannot match the entry.
    files.push_back({{"path", name}, {"sha256", platform::sha256_hex(content)}});
  }
  for (const std::string& decoy : decoys) test::write_file(www / "patches" / decoy, "decoy");
  test::write_file(www / "patches" / "manifest.json", dump_compact(Json{{"files", files}}));
  test::NginxServer nginx(www.path());

  LauncherConfig cfg = default_launcher_config();
  cfg.client_dir = client.str();
  cfg.manifest_url = nginx.url("/patches/manifest.json");
  cfg.patch_base_url = nginx.url("/patches");
  TransferOptions options;
  options.manifest = platform::http::options_with_time_limit(5000ms);
  options.files = platform::http::options_with_time_limit(5000ms);
  const auto ran = download_missing_files(cfg, options);
  ASSERT_TRUE(ran) << ran.error();
  // The reply counts the seven listed names; the decoys are absent from the manifest and add
  // nothing.
  EXPECT_EQ(*ran, "Скачано новых файлов: " + std::to_string(names.size()));
  for (const std::string& name : names) {
    // The content carries the file's own name, so two files swapped with each other would show
    // here as well as a decoy.
    EXPECT_EQ(test::read_file(client.path() / platform::fs_path(name)), "content of " + name) << name;
  }
}

}  // namespace
}  // namespace nk
