/*
 * Follows a manifest path from its raw text to a place below the client folder. Normalising turns
 * backslashes into slashes, the check refuses paths that must not be installed, and the join drops
 * "." and empty components before it appends the rest. The file key goes further and gives one
 * value to spellings that Windows opens as one file. Name rules and separator can be passed in, so
 * Windows behaviour is tested on other systems too.
 */
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "client/folder/manifest_paths.hpp"
#include "platform/user_dirs.hpp"
#include "support/manifest_path_cases.hpp"

namespace nk {
namespace {

TEST(ManifestPaths, NormalizeTurnsOnlyBackslashes) {
  EXPECT_EQ(normalize_manifest_path("data\\textures\\a.pak"), "data/textures/a.pak");
  // Spaces, the leading "./", the double slash and the capital letter all survive; dropping empty
  // and "." components is left to the join.
  EXPECT_EQ(normalize_manifest_path(" ./A//b\\ "), " ./A//b/ ");
  EXPECT_EQ(normalize_manifest_path(""), "");
}

TEST(ManifestPaths, CheckRefusesWhatCouldLeaveTheClientFolder) {
  // The same table serves the join test below, where a case also says under which name it is
  // installed.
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
    // An empty installed_as stands for a refusal, except when the path itself is empty: that one
    // joins to the client folder.
    if (c.installed_as.empty() && !c.path.empty()) {
      ASSERT_FALSE(joined) << c.path;
      EXPECT_EQ(joined.error(), "Недопустимый путь в manifest") << c.path;
    } else {
      ASSERT_TRUE(joined) << c.path;
      // The join writes the system's own separator.
      const auto separator = static_cast<char>(std::filesystem::path::preferred_separator);
      std::string expected = "/srv/client";
      // An empty path adds nothing, not even a separator.
      if (!c.path.empty()) {
        std::string rest = c.installed_as;
        std::ranges::replace(rest, '/', separator);
        expected += separator + rest;
      }
      EXPECT_EQ(*joined, expected) << c.path;
    }
  }
}

TEST(ManifestPaths, WindowsRulesRefuseNamesWindowsCannotHoldAndNameThem) {
  using namespace std::string_literals;
  // The Windows rules are asked for by name in this test; the call without rules follows the
  // system it runs on.
  const bool on_windows = platform::kPathSeparator == '\\';
  // A device name is refused in any component, in either case and with any extension, even with a
  // space before the dot. COM followed by a superscript one (C2 B9) counts as a device too. The
  // last two paths contain a component made only of dots and spaces.
  for (const std::string& bad :
       {"CON"s, "con"s, "Nul.txt"s, "data/aux.tar.gz"s, "PRN"s, "com1"s, "COM9.log"s, "lpt5"s, "LPT1.dat"s, "CONIN$"s,
        "conout$.txt"s, "COM\xC2\xB9"s, "con .txt"s, "CON/readme.txt"s, "data\\Nul\\x"s, "a*b"s, "a|b"s, "a<b"s,
        "a>b"s, "say\"hi\""s, "why?"s, "tab\there"s, "line\nbreak"s, "bell\x07"s, "data/ /x"s, "data/. ./x"s}) {
    const auto checked = check_manifest_path(bad, NameRules::Windows);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error(), "Недопустимый путь в manifest: " + bad);
    EXPECT_EQ(static_cast<bool>(check_manifest_path(bad)), !on_windows) << bad;
  }
  // Near misses that must pass: com10 has two digits, COM0 is not refused, and in a.con the device
  // name is only the extension.
  for (const char* good : {"console", "CONFIG.ini", "nul_x", "com10", "COM0", "lpt", "auxiliary/a", "a.con", "data/x.",
                           "Ёж.txt", "a b/c", "./x"}) {
    EXPECT_TRUE(check_manifest_path(good, NameRules::Windows)) << good;
  }
}

TEST(ManifestPaths, FileKeysAreOneForEveryNameWindowsOpensAsTheSameFile) {
  // Case is ignored beyond ASCII, including the final sigma and the titlecase digraph, and dots
  // and spaces at the end of a component do not count.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"Data/x", "data/X"}, {"README.TXT", "readme.txt"}, {"Ёж/ÄÖ.pak", "ёЖ/äö.PAK"}, {"a", "a."},
      {"a", "a . ."}, {"dir./x", "DIR/x"}, {"a\\b", "./A//B/"}, {"ΣΑΣ", "σας"}, {"ǅ", "ǆ"}};
  for (const auto& [one, other] : same) {
    EXPECT_EQ(manifest_file_key(one).value(), manifest_file_key(other).value()) << one << " / " << other;
  }
  // Folding does not expand ß to ss or strip accents, and a leading dot or an inner space still
  // makes a different name.
  const std::vector<std::pair<std::string, std::string>> different = {
      {"a", "a_"}, {".a", "a"}, {"a b", "ab"}, {"ß", "ss"}, {"data/x", "data/x/y"}, {"e", "é"}};
  for (const auto& [one, other] : different) {
    EXPECT_NE(manifest_file_key(one).value(), manifest_file_key(other).value()) << one << " / " << other;
  }
  EXPECT_EQ(manifest_file_key("../x").error(), "Недопустимый путь в manifest");
}

TEST(ManifestPaths, JoinAppendsPlainComponents) {
  struct Case {
    std::string dir;
    std::string path;
    // Given explicitly, so that joins with a backslash run on any system.
    char separator;
    std::string joined;
  };
  // A folder that already ends in a separator gets no second one. An empty folder gives "a/b"
  // without a leading slash, which would otherwise turn a relative path into an absolute one.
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
