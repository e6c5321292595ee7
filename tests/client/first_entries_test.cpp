#include "client/folder/first_entries.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nk
