/*
 * Checks updates that reuse chunks of files already on disk: cutting a file into chunks, storing
 * the chunk index, planning which byte ranges to fetch and joining old and fetched bytes into the
 * new version. No network is involved, since the new content itself stands in for the server.
 * Contents come from seeded generators, so a failure repeats with the same bytes. Limits are
 * tested through the chunker's own constants and not through fixed sizes.
 */
#include <gtest/gtest.h>

#include <random>

#include "client/delta/delta_update.hpp"
#include "client/chunks/chunk_index.hpp"
#include "client/delta/delta_plan.hpp"
#include "client/chunks/local_chunking.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

using test::TempDir;
using test::write_file;

// The same size and seed give the same bytes in each run, and different seeds give contents with
// practically no chunk in common. Each 64-bit draw yields eight bytes, lowest first; the inner
// bound cuts the last draw short, so a size of 10 uses two draws and takes two bytes from the
// second.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>(word >> (8 * j));
  }
  return out;
}

ChunkIndex index_of(const TempDir& dir, std::string_view name, std::string_view content) {
  write_file(dir / name, content);
  auto index = index_file(dir / name);
  EXPECT_TRUE(index) << index.error();
  return *index;
}

// Plans the update from `old_content` to `new_content`, serves the fetch ranges out of the new
// content, assembles, and answers what was fetched; the result must be the new content.
std::uint64_t update_through_delta(const std::string& old_content, const std::string& new_content) {
  TempDir dir;
  const ChunkIndex old_index = index_of(dir, "old", old_content);
  const ChunkIndex new_index = index_of(dir, "new", new_content);
  const DeltaPlan plan = plan_delta(new_index, old_index.chunks);
  std::string fetched;
  // The ranges are written back to back without their offsets, so they must be joined in the order
  // of `plan.fetch` for the assembly to find them.
  for (const ByteRange& range : plan.fetch) fetched += new_content.substr(range.offset, range.length);
  EXPECT_EQ(fetched.size(), plan.fetch_bytes);
  write_file(dir / "fetched", fetched);
  auto old_file = platform::File::open_read(dir / "old");
  auto fetched_file = platform::File::open_read(dir / "fetched");
  std::string assembled;
  // The old file is the single local source here, matching the one chunk list given to plan_delta.
  platform::File* const sources[] = {&*old_file};
  const Status done = assemble_delta(plan, sources, *fetched_file, [&](std::string_view bytes) -> Status {
    assembled += bytes;
    return {};
  });
  EXPECT_TRUE(done) << done.error();
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data on a
  // mismatch.
  EXPECT_TRUE(assembled == new_content) << "assembled file differs from the new version";
  return plan.fetch_bytes;
}

TEST(Chunker, CutsWithinTheSizeLimitsNearTheAverage) {
  TempDir dir;
  const ChunkIndex index = index_of(dir, "f", random_bytes(16 << 20, 1));
  ASSERT_GT(index.chunks.size(), 100u);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < index.chunks.size(); ++i) {
    const ChunkRef& chunk = index.chunks[i];
    // Each chunk starts where the one before it ended. Together with the final check against the
    // file size, this rules out gaps and overlaps.
    EXPECT_EQ(chunk.offset, offset);
    EXPECT_LE(chunk.length, kChunkMax);
    // The last chunk takes whatever is left of the file, so the minimum does not hold for it.
    if (i + 1 < index.chunks.size()) {
      EXPECT_GE(chunk.length, kChunkMin);
    }
    offset += chunk.length;
  }
  EXPECT_EQ(offset, index.file_size);
  const double average = double(index.file_size) / double(index.chunks.size());
  EXPECT_GT(average, kChunkAverage * 0.7);
  EXPECT_LT(average, kChunkAverage * 1.6);
}

// Stretches cut on several threads must join into exactly the chunks of one pass, whether their
// cuts meet soon (random bytes) or only where the largest chunks fall (zeros), and a file whose
// stretches never meet falls back to one pass.
TEST(Chunker, CutsTheSameOnSeveralThreadsAsInOnePass) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"random", random_bytes(70 << 20, 4)},
      {"zeros, stretches on the largest chunks' cuts", std::string(64 << 20, '\0')},
      {"zeros, stretches between them", std::string((64 << 20) + 12345, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f", c.content);
    // Single-pass result to compare with. The digest of the whole file is skipped, as the
    // comparison uses the chunks alone.
    auto whole = index_file(dir / "f", WholeDigest::Skip);
    ASSERT_TRUE(whole);
    for (unsigned threads : {2u, 3u, 4u}) {
      auto split = chunk_file_in_parallel(dir / "f", threads);
      ASSERT_TRUE(split) << split.error();
      EXPECT_EQ(split->file_size, c.content.size());
      // Has to hold before the loop, which indexes both lists with the same counter.
      ASSERT_EQ(split->chunks.size(), whole->chunks.size()) << threads << " threads";
      for (std::size_t i = 0; i < whole->chunks.size(); ++i) {
        ASSERT_EQ(split->chunks[i].offset, whole->chunks[i].offset) << i;
        ASSERT_EQ(split->chunks[i].length, whole->chunks[i].length) << i;
        ASSERT_EQ(split->chunks[i].digest, whole->chunks[i].digest) << i;
      }
    }
  }
}

TEST(LocalChunking, GivesTheChunksOfTheFileAndStopsWithTheRun) {
  TempDir dir;
  write_file(dir / "f", random_bytes(40 << 20, 5));
  const auto expected = index_file(dir / "f", WholeDigest::Skip);
  ASSERT_TRUE(expected);
  {
    RunControl running;
    LocalChunking cutting(dir / "f");
    const auto chunks = cutting.result(running);
    ASSERT_TRUE(chunks) << chunks.error();
    ASSERT_EQ(chunks->chunks.size(), expected->chunks.size());
    EXPECT_EQ(chunks->chunks.back().digest, expected->chunks.back().digest);
  }
  RunControl stopped;
  // Cancelled before the result is asked for, so result() must answer with the stop error instead
  // of chunks.
  stopped.cancel();
  LocalChunking cutting(dir / "f");
  const auto chunks = cutting.result(stopped);
  ASSERT_FALSE(chunks);
  EXPECT_EQ(chunks.error(), kRunStopped);
  // Dropped unasked, it stops and takes its threads along.
  { LocalChunking dropped(dir / "f"); }

  // Cut one after another: the second goes on when the first is abandoned, and its chunks
  // are those of its own file; a chain dropped unasked stops too.
  write_file(dir / "g", random_bytes(1 << 20, 8));
  const auto expected_g = index_file(dir / "g", WholeDigest::Skip);
  auto first = std::make_shared<LocalChunking>(dir / "f");
  // `second` is given `first` as the one to follow, so abandoning `first` before its end must
  // release `second` and not leave it waiting.
  LocalChunking second(dir / "g", first);
  first->abandon();
  RunControl running;
  const auto chunks_g = second.result(running);
  ASSERT_TRUE(chunks_g) << chunks_g.error();
  ASSERT_EQ(chunks_g->chunks.size(), expected_g->chunks.size());
  EXPECT_EQ(chunks_g->chunks.back().digest, expected_g->chunks.back().digest);
  { LocalChunking third(dir / "g", std::make_shared<LocalChunking>(dir / "f")); }
}

TEST(Delta, FetchesOnlyTheChunksAroundEachChange) {
  const std::string original = random_bytes(6 << 20, 2);
  // A different seed keeps these 3000 bytes from matching anything in the original, so each edit
  // brings in content that has to be fetched or changes a chunk's extent.
  const std::string patch = random_bytes(3000, 3);
  const std::size_t middle = original.size() / 2;
  struct Case {
    const char* name;
    std::string changed;
  };
  // Inserts and deletes move every byte behind them by 3000, while overwrites keep the length.
  // Chunks cut at fixed positions would all differ behind an insert; the limit below holds because
  // the cuts follow the content.
  const std::vector<Case> cases = {
      {"insert at start", patch + original},
      {"insert in the middle", original.substr(0, middle) + patch + original.substr(middle)},
      {"insert at end", original + patch},
      {"delete at start", original.substr(patch.size())},
      {"delete in the middle", original.substr(0, middle) + original.substr(middle + patch.size())},
      {"delete at end", original.substr(0, original.size() - patch.size())},
      {"overwrite at start", patch + original.substr(patch.size())},
      {"overwrite in the middle", original.substr(0, middle) + patch + original.substr(middle + patch.size())},
      {"overwrite at end", original.substr(0, original.size() - patch.size()) + patch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t fetched = update_through_delta(original, c.changed);
    // The chunk holding the change and at most its neighbour on each side.
    EXPECT_GT(fetched, 0u);
    EXPECT_LE(fetched, 3 * kChunkMax);
  }
}

TEST(Delta, UnchangedFileFetchesNothingAndUnrelatedFileIsNotWorthIt) {
  const std::string content = random_bytes(2 << 20, 4);
  // Every chunk is found in the old file, so nothing is fetched and the assembly must rebuild the
  // file from local bytes alone.
  EXPECT_EQ(update_through_delta(content, content), 0u);

  TempDir dir;
  const ChunkIndex a = index_of(dir, "a", content);
  const ChunkIndex b = index_of(dir, "b", random_bytes(2 << 20, 5));
  const DeltaPlan plan = plan_delta(b, a.chunks);
  // No chunk is shared, so the plan fetches the whole file and a delta would save nothing.
  EXPECT_EQ(plan.fetch_bytes, b.file_size);
  EXPECT_FALSE(plan.worth_it());
  EXPECT_TRUE(plan_delta(a, a.chunks).worth_it());
}

// Whether a delta is tried before any request, and why not: a table of the file's facts.
TEST(Delta, IsTriedOnlyWithAnIndexASizeAndChunksFromSomewhere) {
  // The one source has an empty chunk index: for this decision it is enough that other sources
  // exist, whatever they contain.
  const auto others = std::make_shared<const ChunkSources>(ChunkSources{ChunkSource{"other", ChunkIndex{}}});
  struct Case {
    const char* name;
    bool index;
    std::optional<std::uint64_t> size;
    std::uint64_t present;
    bool other_sources;
    std::optional<WholeFileReason> refusal;
  };
  // The size limit applies separately to the new version and to the present copy. A new version
  // one byte over is refused even with other sources, while a present copy one byte over matters
  // only when there is no other source. Exactly the largest size is still accepted for both.
  const Case cases[] = {
      {"present copy", true, 100, 90, false, std::nullopt},
      {"no index", false, 100, 90, true, WholeFileReason::NoIndex},
      {"no size", true, std::nullopt, 90, true, WholeFileReason::SizeUnknown},
      {"missing, nothing else known", true, 100, 0, false, WholeFileReason::NothingLocal},
      {"missing, other files known", true, 100, 0, true, std::nullopt},
      {"new version too large", true, kLargestDeltaFile + 1, 90, true, WholeFileReason::TooLarge},
      {"present copy too large, others known", true, 100, kLargestDeltaFile + 1, true, std::nullopt},
      {"present copy too large", true, 100, kLargestDeltaFile + 1, false, WholeFileReason::TooLarge},
      {"both at the largest size", true, kLargestDeltaFile, kLargestDeltaFile, false, std::nullopt},
  };
  for (const Case& c : cases) {
    PlannedFile file;
    if (c.index) file.chunks = std::make_shared<const std::string>(".chunks/x");
    file.size = c.size;
    // Zero stands for a file that is not there, which leaves the other sources as the only place
    // to take chunks from.
    file.replaced_bytes = c.present;
    if (c.other_sources) file.other_sources = others;
    EXPECT_EQ(delta_refusal(file), c.refusal) << c.name;
  }
}

TEST(ChunkIndexFormat, RoundTripsAndRefusesMalformedBytes) {
  TempDir dir;
  const ChunkIndex index = index_of(dir, "f", random_bytes(1 << 20, 6));
  const std::string bytes = encode_chunk_index(index);
  auto back = decode_chunk_index(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->file_size, index.file_size);
  EXPECT_EQ(back->file_digest, index.file_digest);
  ASSERT_EQ(back->chunks.size(), index.chunks.size());
  EXPECT_EQ(back->chunks.back().offset, index.chunks.back().offset);

  std::string zero_length = bytes;
  // These four bytes hold the length of a chunk, so the index now claims an empty one.
  zero_length[52] = zero_length[53] = zero_length[54] = zero_length[55] = '\0';
  std::string wrong_size = bytes;
  // Byte 8 belongs to the stated file size; changing it makes the size disagree with the sum of
  // the chunk lengths.
  wrong_size[8] = static_cast<char>(wrong_size[8] + 1);
  ChunkIndex short_chunks;  // the last chunk may be short, no other may
  short_chunks.file_size = 100 + kChunkMin;
  short_chunks.chunks = {ChunkRef{0, kChunkMin, {}}, ChunkRef{kChunkMin, 100, {}}};
  EXPECT_TRUE(decode_chunk_index(encode_chunk_index(short_chunks)));
  // The same two lengths in the other order still add up to 100 + kChunkMin, so the position of
  // the short chunk is the only thing left to refuse.
  short_chunks.chunks = {ChunkRef{0, 100, {}}, ChunkRef{100, kChunkMin, {}}};
  const std::vector<std::pair<const char*, std::string>> malformed = {
      {"empty", ""},
      {"the older format, SHA-256 per chunk", "NKCHUNK1" + bytes.substr(8)},
      {"cut short", bytes.substr(0, bytes.size() - 1)},
      {"trailing byte", bytes + "x"},
      {"a chunk of length 0", zero_length},
      {"lengths do not add up", wrong_size},
      {"a short chunk before the last", encode_chunk_index(short_chunks)},
  };
  for (const auto& [name, text] : malformed) {
    EXPECT_FALSE(decode_chunk_index(text)) << name;
  }
}

}  // namespace
}  // namespace nk
