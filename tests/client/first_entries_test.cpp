#include "client/folder/first_entries.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nk {
namespace {

// Keys claimed in order; an alias is a key claimed before. With one hash for every key, each
// new key collides with the first one and must still be told apart by its text.
TEST(FirstEntries, TheFirstEntryOfEachKeyWinsWhetherOrNotHashesCollide) {
  const std::vector<std::string> keys = {"a.pak", "d/b.pak", "a.pak", "c.pak", "d/b.pak", "c.pak", "e.pak"};
  const std::vector<std::size_t> first = {0, 1, 0, 3, 1, 3, 6};
  const auto key_of = [&](std::size_t i) { return keys.at(i); };
  const FirstEntries::Hash one_for_all = [](std::string_view) -> std::uint64_t { return 7; };
  for (const FirstEntries::Hash hash : {&FirstEntries::xxh64_of, one_for_all}) {
    FirstEntries entries(key_of, hash);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(entries.claim(keys[i], i), first[i]) << keys[i];
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(entries.find(keys[i]), first[i]) << keys[i];
    EXPECT_EQ(entries.find("f.pak"), std::nullopt);
    EXPECT_EQ(entries.find(""), std::nullopt);
  }
}

// Every spelling of one file is one file, the first entry in manifest order deciding; a path
// the rules refuse is that entry's failure, with the rules' text.
TEST(SameFileEntries, AliasesOfOneFileShareTheFirstEntryInManifestOrder) {
  struct Case {
    std::string path;
    std::optional<std::size_t> first;  // none: refused
  };
  const std::vector<Case> cases = {
      {"a/b.pak", 0},  {"a\\b.pak", 0}, {"./a//b.pak", 0}, {"a/b.pak/", 0}, {"A/B.PAK", 0},
      {"a/b.pak.", 0}, {"a/c.pak", 6},   {"c.pak", 7},      {"../c.pak", std::nullopt}, {"a/C.pak", 6},
  };
  SameFileEntries entries([&](std::size_t i) -> std::string_view { return cases.at(i).path; });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto claimed = entries.claim(cases[i].path, i);
    if (!cases[i].first) {
      ASSERT_FALSE(claimed) << cases[i].path;
      EXPECT_EQ(claimed.error(), "Недопустимый путь в manifest") << cases[i].path;
      continue;
    }
    ASSERT_TRUE(claimed) << cases[i].path << ": " << claimed.error();
    EXPECT_EQ(claimed->first, *cases[i].first) << cases[i].path;
    EXPECT_EQ(entries.find(claimed->key), *cases[i].first) << cases[i].path;
  }
}

}  // namespace
}  // namespace nk
