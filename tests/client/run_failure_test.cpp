// The failure a run reports, whatever order its threads met their failures in.
#include <gtest/gtest.h>

#include <vector>

#include "client/control/run_failure.hpp"

namespace nk {
namespace {

struct Case {
  const char* name;
  std::vector<std::optional<EntryFailure>> offered;  // in the order they were met
  std::optional<EntryFailure> reported;
};

TEST(RunFailure, TheEarliestEntryInManifestOrderIsReported) {
  const EntryFailure a3{3, "a"};
  const EntryFailure b1{1, "b", true};
  const EntryFailure c1{1, "c"};
  const EntryFailure d7{7, "d"};
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"nothing offered but empties", {std::nullopt, std::nullopt}, std::nullopt},
      {"one", {a3}, a3},
      {"a later entry met first gives way", {d7, a3, b1}, b1},
      {"an earlier entry met first stays", {b1, a3, d7}, b1},
      {"of two for one entry the first met stays", {c1, b1}, c1},
      {"an empty offer changes nothing", {a3, std::nullopt}, a3},
  };
  for (const Case& c : cases) {
    std::optional<EntryFailure> held;
    for (const auto& offered : c.offered) keep_earliest(held, offered);
    EXPECT_EQ(held, c.reported) << c.name;
  }
}

}  // namespace
}  // namespace nk
