/*
 * Works out which parts of a new file can be copied from the present one, and writes the new file
 * from those parts and the fetched rest. plan_delta looks up each target chunk by digest and
 * produces two ordered lists: pieces to write and ranges to fetch. assemble_delta goes through the
 * pieces in order and reads the fetched file front to back, which works only if that file holds
 * the ranges in the plan's order.
 */
#include "client/delta_plan.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace nk {
namespace {

struct DigestHash {
  // Needs a digest of at least sizeof(std::size_t) bytes; memcpy avoids any demand on its
  // alignment.
  std::size_t operator()(const ChunkDigest& digest) const {
    std::size_t value;
    std::memcpy(&value, digest.data(), sizeof value);  // already uniformly spread
    return value;
  }
};

constexpr std::size_t kCopySize = 1024 * 1024;

}  // namespace

DeltaPlan plan_delta(const ChunkIndex& target, const std::vector<ChunkRef>& local_chunks) {
  std::unordered_map<ChunkDigest, const ChunkRef*, DigestHash> have;
  have.reserve(local_chunks.size());
  // When a digest occurs twice in the old file, the first occurrence is kept.
  for (const ChunkRef& chunk : local_chunks) have.try_emplace(chunk.digest, &chunk);

  DeltaPlan plan;
  plan.file_size = target.file_size;
  for (const ChunkRef& chunk : target.chunks) {
    const auto found = have.find(chunk.digest);
    const bool local = found != have.end() && found->second->length == chunk.length;
    const std::uint64_t source = local ? found->second->offset : chunk.offset;
    DeltaPiece* last = plan.pieces.empty() ? nullptr : &plan.pieces.back();
    // Joins chunks only if they are also adjacent where they are read: old chunks at 0 and 100,
    // each 100 bytes long, make one piece, while chunks at 0 and 300 make two.
    if (last != nullptr && last->local == local && last->source_offset + last->length == source) {
      last->length += chunk.length;
    } else {
      plan.pieces.push_back({local, source, chunk.length});
    }
    if (local) continue;
    plan.fetch_bytes += chunk.length;
    if (!plan.fetch.empty() && plan.fetch.back().offset + plan.fetch.back().length == chunk.offset) {
      plan.fetch.back().length += chunk.length;
    } else {
      plan.fetch.push_back({chunk.offset, chunk.length});
    }
  }
  return plan;
}

Status assemble_delta(const DeltaPlan& plan, platform::File& old_file, platform::File& fetched,
                      const std::function<Status(std::string_view)>& write, const FetchedReady& ready) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopySize);
  std::uint64_t fetched_at = 0;
  for (const DeltaPiece& piece : plan.pieces) {
    std::uint64_t done = 0;
    while (done < piece.length) {
      // A piece of 2.5 MiB takes at least three rounds, of 1, 1 and 0.5 MiB; short reads only add
      // rounds, since `done` grows by what was really read.
      std::uint64_t want = std::min<std::uint64_t>(kCopySize, piece.length - done);
      if (!piece.local && ready) {
        auto there = ready(fetched_at);
        if (!there) return fail(there.error());
        want = std::min(want, *there);
      }
      auto got = piece.local ? old_file.read_at(piece.source_offset + done, buffer.get(), want)
                             : fetched.read_at(fetched_at, buffer.get(), want);
      if (!got) return fail(got.error());
      // The old file shrank or the fetched bytes ran short since the plan was made: the
      // result could only be wrong, so stop here; the digest check would refuse it anyway.
      if (*got == 0) return fail("delta source ended early");
      NK_TRY(write(std::string_view(buffer.get(), *got)));
      done += *got;
      if (!piece.local) fetched_at += *got;
    }
  }
  return {};
}

}  // namespace nk
