/*
 * Matches a target chunk index against the chunks of several local sources, then writes the new
 * file from the result. plan_delta walks the target in order and turns each chunk into a copy from
 * a source or a range to fetch, joining neighbours in both lists. assemble_delta follows the
 * pieces in that same order, so the fetched bytes need only a running position and no lookup. Its
 * `sources` must be numbered like the chunk lists given to plan_delta.
 */
#include "client/delta/delta_plan.hpp"
#include "client/control/read_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace nk {
namespace {

struct DigestHash {
  std::size_t operator()(const ChunkDigest& digest) const {
    std::size_t value;
    std::memcpy(&value, digest.data(), sizeof value);  // already uniformly spread
    return value;
  }
};


}  // namespace

DeltaPlan plan_delta(const ChunkIndex& target, std::span<const std::span<const ChunkRef>> sources) {
  struct Found {
    std::uint32_t source;
    const ChunkRef* chunk;
  };
  std::size_t count = 0;
  for (const auto& chunks : sources) count += chunks.size();
  // Points into the caller's chunk lists, so it serves only during this call; the plan itself
  // takes copies of offsets and lengths.
  std::unordered_map<ChunkDigest, Found, DigestHash> have;
  have.reserve(count);
  for (std::uint32_t source = 0; source < sources.size(); ++source) {
    for (const ChunkRef& chunk : sources[source]) have.try_emplace(chunk.digest, Found{source, &chunk});
  }

  DeltaPlan plan;
  plan.file_size = target.file_size;
  plan.sources_used.assign(sources.size(), false);
  for (const ChunkRef& chunk : target.chunks) {
    const auto found = have.find(chunk.digest);
    // A digest found with another length counts as missing, because the piece takes its length
    // from the target chunk.
    const bool local = found != have.end() && found->second.chunk->length == chunk.length;
    const std::uint32_t source = local ? found->second.source : DeltaPiece::kFetched;
    const std::uint64_t offset = local ? found->second.chunk->offset : chunk.offset;
    DeltaPiece* last = plan.pieces.empty() ? nullptr : &plan.pieces.back();
    // Chunks of 100 bytes at 500 and 600 of one source become one piece of 200 bytes at 500; from
    // two different sources they stay two pieces.
    if (last != nullptr && last->source == source && last->source_offset + last->length == offset) {
      last->length += chunk.length;
    } else {
      plan.pieces.push_back({source, offset, chunk.length});
    }
    if (local) {
      plan.sources_used[source] = true;
      continue;
    }
    plan.fetch_bytes += chunk.length;
    if (!plan.fetch.empty() && plan.fetch.back().offset + plan.fetch.back().length == chunk.offset) {
      plan.fetch.back().length += chunk.length;
    } else {
      plan.fetch.push_back({chunk.offset, chunk.length});
    }
  }
  return plan;
}

Status assemble_delta(const DeltaPlan& plan, std::span<platform::File* const> sources, platform::File& fetched,
                      const std::function<Status(std::string_view)>& write, const FetchedReady& ready) {
  const auto buffer = make_read_buffer();
  std::uint64_t fetched_at = 0;
  for (const DeltaPiece& piece : plan.pieces) {
    std::uint64_t done = 0;
    while (done < piece.length) {
      std::uint64_t want = std::min<std::uint64_t>(kReadBufferSize, piece.length - done);
      if (!piece.local() && ready) {
        NK_TRY_VALUE(there, ready(fetched_at));
        want = std::min(want, there);
      }
      if (piece.local() && (piece.source >= sources.size() || sources[piece.source] == nullptr)) {
        return fail("delta source not open");
      }
      NK_TRY_VALUE(got, piece.local() ? sources[piece.source]->read_at(piece.source_offset + done, buffer.get(), want)
                                      : fetched.read_at(fetched_at, buffer.get(), want));
      // The old file shrank or the fetched bytes ran short since the plan was made: the
      // result could only be wrong, so stop here; the digest check would refuse it anyway.
      if (got == 0) return fail("delta source ended early");
      NK_TRY(write(std::string_view(buffer.get(), got)));
      done += got;
      // Runs on across pieces, unlike `done`: fetched pieces of 300 and 200 bytes are read from 0
      // and 300, wherever they lie in the published file.
      if (!piece.local()) fetched_at += got;
    }
  }
  return {};
}

}  // namespace nk
