#pragma once
// Which bytes of a changed file the launcher already has: the new version's chunk index
// matched against the chunks of local files (the player's current copy of the file first,
// then other files of the client whose chunks are known). What is left is fetched with range
// requests into the published file; the rest is copied from those files.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "client/chunks/chunk_index.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace nk {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One run of the new file, in order: copied from local source `source` at `source_offset`,
// or taken from the fetched bytes.
struct DeltaPiece {
  static constexpr std::uint32_t kFetched = UINT32_MAX;
  std::uint32_t source = kFetched;
  std::uint64_t source_offset = 0;
  std::uint64_t length = 0;
  bool local() const { return source != kFetched; }
};

struct DeltaPlan {
  std::uint64_t file_size = 0;
  std::vector<DeltaPiece> pieces;
  std::vector<ByteRange> fetch;  // ranges of the published file, in order, neighbours merged
  std::uint64_t fetch_bytes = 0;
  std::vector<bool> sources_used;  // per local source: whether a piece is copied from it

  // A plan that saves less than a fifth of the file is not worth its extra requests.
  bool worth_it() const { return fetch_bytes * 5 <= file_size * 4; }
};

// A chunk found in several sources is taken from the first of them.
DeltaPlan plan_delta(const ChunkIndex& target, std::span<const std::span<const ChunkRef>> sources);
inline DeltaPlan plan_delta(const ChunkIndex& target, std::span<const ChunkRef> local_chunks) {
  const std::span<const ChunkRef> only[] = {local_chunks};
  return plan_delta(target, only);
}

// How many bytes of the fetched file from an offset on can be read now; waits for at least one.
using FetchedReady = std::function<Result<std::uint64_t>(std::uint64_t offset)>;

// Writes the new file through `write`, in order: local pieces read from their `sources` (one
// open file per source of the plan; those the plan does not use may be null), remote pieces
// from `fetched`, which holds the plan's fetch ranges one after another. Without `ready`, all
// of `fetched` is there already.
Status assemble_delta(const DeltaPlan& plan, std::span<platform::File* const> sources, platform::File& fetched,
                      const std::function<Status(std::string_view)>& write, const FetchedReady& ready = {});

}  // namespace nk
