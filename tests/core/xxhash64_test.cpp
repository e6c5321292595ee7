#include "core/xxhash64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nk {
namespace {

std::uint64_t xxh64(std::string_view data, std::uint64_t seed = 0) {
  Xxh64 hash(seed);
  hash.update(data.data(), data.size());
  return hash.finish();
}

// Answers of the reference `xxhsum -H1`, which covers every tail length the stripes leave.
TEST(Xxh64, MatchesTheReferenceAndDoesNotCareHowTheDataIsSplit) {
  EXPECT_EQ(xxh64(""), 0xef46db3751d8e999ULL);
  EXPECT_EQ(xxh64("a"), 0xd24ec4f1a98c6e5bULL);
  EXPECT_EQ(xxh64(std::string(1000, '\0')), 0x0e2b1ef27944075aULL);
  std::string abc;
  for (int i = 0; i < 30; ++i) abc += "abc";
  EXPECT_EQ(xxh64(abc), 0x792ab44c4c69814aULL);

  for (const std::uint64_t seed : {0ULL, 0x5eedULL}) {
    const std::uint64_t whole = xxh64(abc, seed);
    for (std::size_t step : {1u, 3u, 31u, 32u, 33u, 64u}) {
      Xxh64 pieces(seed);
      for (std::size_t at = 0; at < abc.size(); at += step) {
        const std::string_view piece = std::string_view(abc).substr(at, step);
        pieces.update(piece.data(), piece.size());
      }
      EXPECT_EQ(pieces.finish(), whole) << "pieces of " << step;
    }
  }
  EXPECT_NE(xxh64(abc, 1), xxh64(abc, 2));
}

}  // namespace
}  // namespace nk
