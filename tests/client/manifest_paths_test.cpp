#include <gtest/gtest.h>

#include "client/manifest_paths.hpp"
#include "support/manifest_path_cases.hpp"

namespace nk {
namespace {

TEST(ManifestPaths, NormalizeTurnsOnlyBackslashes) {
  EXPECT_EQ(normalize_manifest_path("data\\textures\\a.pak"), "data/textures/a.pak");
  EXPECT_EQ(normalize_manifest_path(" ./A//b\\ "), " ./A//b/ ");
  EXPECT_EQ(normalize_manifest_path(""), "");
}

TEST(ManifestPaths, CheckRefusesWhatCouldLeaveTheClientFolder) {
  for (const auto& c : test::manifest_path_cases()) {
    auto checked = check_manifest_path(c.path);
    EXPECT_EQ(checked.has_value(), c.check_passes) << c.path;
    if (!checked) {
      EXPECT_EQ(checked.error(), "Недопустимый путь в manifest") << c.path;
    }
  }
}

TEST(ManifestPaths, ARunDecidesOnTheNormalisedPath) {
  for (const auto& c : test::manifest_path_cases()) {
    auto joined = join_manifest_path("/srv/client", c.path);
    if (c.installed_as.empty() && !c.path.empty()) {
      ASSERT_FALSE(joined) << c.path;
      EXPECT_EQ(joined.error(), "Недопустимый путь в manifest") << c.path;
    } else {
      ASSERT_TRUE(joined) << c.path;
      EXPECT_EQ(*joined, c.path.empty() ? "/srv/client" : "/srv/client/" + c.installed_as);
    }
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
