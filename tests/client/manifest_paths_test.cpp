#include <gtest/gtest.h>

#include "client/manifest_paths.hpp"

namespace nk {
namespace {

TEST(ManifestPaths, NormalizeTurnsOnlyBackslashes) {
  EXPECT_EQ(normalize_manifest_path("data\\textures\\a.pak"), "data/textures/a.pak");
  EXPECT_EQ(normalize_manifest_path(" ./A//b\\ "), " ./A//b/ ");
  EXPECT_EQ(normalize_manifest_path(""), "");
}

TEST(ManifestPaths, CheckRefusesWhatCouldLeaveTheClientFolder) {
  using namespace std::string_literals;
  for (const std::string& bad : {"../x"s, "a/../x"s, "a/..b"s, "..."s, "/x"s, "\\x"s, "C:/x"s, "file.dat:stream"s,
                                 "data/ETC/x"s, "a\\etc\\b"s, "bin\\etc\\x"s, "a/Etc/"s, "a.txt\0zzz"s, "\0"s}) {
    auto checked = check_manifest_path(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), "Недопустимый путь в manifest") << bad;
  }
  for (const char* good : {"", "etc/x", "data/etcetera/x", "bin/etc\\x", "a/etc", "./a", "a b/ä.pak"}) {
    EXPECT_TRUE(check_manifest_path(good)) << good;
  }
}

TEST(ManifestPaths, JoinAppendsPlainComponents) {
  struct Case {
    std::string dir;
    std::string path;
    char separator;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {"C:\\Games\\NorvexKaelis", normalize_manifest_path("data\\textures\\a.pak"), '\\',
       "C:\\Games\\NorvexKaelis\\data\\textures\\a.pak"},
      {"D:\\Client\\", "bin64/Kaelis.bin", '\\', "D:\\Client\\bin64\\Kaelis.bin"},
      {"D:\\Client", "./bin64//Kaelis.bin/", '\\', "D:\\Client\\bin64\\Kaelis.bin"},
      {"/home/p/Games/NorvexKaelis", "data/a.pak", '/', "/home/p/Games/NorvexKaelis/data/a.pak"},
      {"/srv/client/", "./bin64//Kaelis.bin/", '/', "/srv/client/bin64/Kaelis.bin"},
      {"/srv/client", "", '/', "/srv/client"},
      {"/srv/client", "./", '/', "/srv/client"},
      {"", "a/b", '/', "a/b"},
      {"rel", "a\\b", '/', "rel/a/b"},
  };
  for (const auto& c : cases) {
    auto joined = join_client_path(c.dir, c.path, c.separator);
    ASSERT_TRUE(joined) << c.dir << " + " << c.path;
    EXPECT_EQ(*joined, c.joined);
  }
  auto refused = join_client_path("/srv/client", "../x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Недопустимый путь в manifest");
}

}  // namespace
}  // namespace nk
