#pragma once
// Which bytes of a changed file the launcher already has: the new version's chunk index
// matched against the chunks of the player's current file. What is left is fetched with
// range requests into the published file; the rest is copied from the old file.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "client/chunk_index.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace nk {

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// One run of the new file, in order: copied from the old file at `source_offset`, or taken
// from the fetched bytes.
struct DeltaPiece {
  bool local = false;
  std::uint64_t source_offset = 0;
  std::uint64_t length = 0;
};

struct DeltaPlan {
  std::uint64_t file_size = 0;
  std::vector<DeltaPiece> pieces;
  std::vector<ByteRange> fetch;  // ranges of the published file, in order, neighbours merged
  std::uint64_t fetch_bytes = 0;

  // A plan that saves less than a fifth of the file is not worth its extra requests.
  bool worth_it() const { return fetch_bytes * 5 <= file_size * 4; }
};

DeltaPlan plan_delta(const ChunkIndex& target, const std::vector<ChunkRef>& local_chunks);

// How many bytes of the fetched file from an offset on can be read now; waits for at least one.
using FetchedReady = std::function<Result<std::uint64_t>(std::uint64_t offset)>;

// Writes the new file through `write`, in order: local pieces read from `old_file`, remote
// pieces from `fetched`, which holds the plan's fetch ranges one after another. Without
// `ready`, all of `fetched` is there already.
Status assemble_delta(const DeltaPlan& plan, platform::File& old_file, platform::File& fetched,
                      const std::function<Status(std::string_view)>& write, const FetchedReady& ready = {});

}  // namespace nk
