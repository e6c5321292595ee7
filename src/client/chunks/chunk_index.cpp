#include "client/chunks/chunk_index.hpp"

#include "client/chunks/whole_file_reason.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "client/control/run_control.hpp"
#include "core/guarded.hpp"
#include "platform/file.hpp"
#include "client/control/read_buffer.hpp"

namespace nk {
namespace {

// "NKCHUNK1" indexes (SHA-256 per chunk) are refused: the launcher falls back to whole files.
constexpr std::string_view kMagic = "NKCHUNK2";
constexpr std::size_t kHeaderSize = 8 + 8 + 32 + 4;
constexpr std::size_t kEntrySize = 4 + sizeof(ChunkDigest);

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

// A stretch of a file chunked as if a chunk began at `begin`. Past the first cut that it shares
// with the chunking of the whole file, its chunks are that chunking's: a cut resets the chunker.
struct Segment {
  std::uint64_t begin = 0;
  std::vector<ChunkRef> chunks;  // offsets in the file; none cut by the stretch's end alone
};

Status chunk_stretch(const std::filesystem::path& path, std::uint64_t file_size, Segment& segment,
                     std::uint64_t limit, const std::function<bool()>& stopped) {
  NK_TRY_VALUE(file, platform::File::open_read(path));
  Chunker chunker([&](const ChunkRef& chunk) {
    ChunkRef placed = chunk;
    placed.offset += segment.begin;
    segment.chunks.push_back(placed);
  });
  const auto buffer = make_read_buffer<std::uint8_t>();
  limit = std::min(limit, file_size);
  for (std::uint64_t at = segment.begin; at < limit;) {
    if (stopped && stopped()) return fail(std::string(kRunStopped));
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBufferSize, limit - at));
    NK_TRY_VALUE(got, file.read_at(at, buffer.get(), want));
    if (got == 0) return fail("file changed while read");
    chunker.feed(buffer.get(), got);
    at += got;
  }
  chunker.finish();
  // The last chunk ends where the stretch was made to end, not where the content says.
  if (limit < file_size && !segment.chunks.empty()) segment.chunks.pop_back();
  return {};
}

// Joins `next` to the chunks so far at their first common cut; false when they have none.
bool join_at_common_cut(std::vector<ChunkRef>& chunks, const Segment& next) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::uint64_t end = chunks[i].offset + chunks[i].length;
    if (end <= next.begin) continue;
    while (j < next.chunks.size() && next.chunks[j].offset + next.chunks[j].length < end) ++j;
    if (j == next.chunks.size()) return false;
    if (next.chunks[j].offset + next.chunks[j].length == end) {
      chunks.resize(i + 1);
      chunks.insert(chunks.end(), next.chunks.begin() + static_cast<std::ptrdiff_t>(j + 1), next.chunks.end());
      return true;
    }
  }
  return false;
}

}  // namespace

Result<ChunkIndex> index_file(const std::filesystem::path& path, WholeDigest whole_digest) {
  NK_TRY_VALUE(file, platform::File::open_read(path));
  ChunkIndex index;
  Chunker chunker([&](const ChunkRef& chunk) { index.chunks.push_back(chunk); });
  platform::Sha256 whole;
  const auto buffer = make_read_buffer<std::uint8_t>();
  for (;;) {
    NK_TRY_VALUE(got, file.read(buffer.get(), kReadBufferSize));
    if (got == 0) break;
    chunker.feed(buffer.get(), got);
    if (whole_digest == WholeDigest::Compute) whole.update(buffer.get(), got);
    index.file_size += got;
  }
  chunker.finish();
  if (whole_digest == WholeDigest::Compute) index.file_digest = whole.finish();
  return index;
}

Result<ChunkIndex> chunk_file_in_parallel(const std::filesystem::path& path, unsigned threads,
                                          const std::function<bool()>& stopped) {
  NK_TRY_VALUE(status, platform::file_status(path));
  const std::uint64_t size = status.size;
  // Each stretch runs on past the next one's start until their cuts meet; on random bytes they
  // meet within a chunk or two, so this much overlap is plenty.
  constexpr std::uint64_t kOverlap = 16 * kChunkMax;
  constexpr std::uint64_t kSmallest = 64 * kChunkMax;
  const std::uint64_t count = std::clamp<std::uint64_t>(size / kSmallest, 1, std::max(threads, 1u));
  if (count == 1) return index_file(path, WholeDigest::Skip);

  std::vector<Segment> segments(count);
  std::vector<Status> outcomes(count);
  {
    std::vector<std::jthread> workers;
    for (std::uint64_t k = 0; k < count; ++k) {
      segments[k].begin = size / count * k;
      const std::uint64_t limit = k + 1 == count ? size : size / count * (k + 1) + kOverlap;
      workers.emplace_back([&, k, limit] {
        outcomes[k] = guarded([&] { return chunk_stretch(path, size, segments[k], limit, stopped); });
      });
    }
  }
  for (const Status& outcome : outcomes) {
    if (!outcome) return fail(outcome.error());
  }
  ChunkIndex index;
  index.file_size = size;
  index.chunks = std::move(segments[0].chunks);
  for (std::uint64_t k = 1; k < count; ++k) {
    // Cuts that never met (a long stretch of bytes that never cut): chunk the plain way.
    if (!join_at_common_cut(index.chunks, segments[k])) return index_file(path, WholeDigest::Skip);
  }
  if (index.chunks.empty() || index.chunks.back().offset + index.chunks.back().length != size) {
    return fail("file changed while read");
  }
  return index;
}

std::string encode_chunk_index(const ChunkIndex& index) {
  std::string out(kMagic);
  out.reserve(kHeaderSize + kEntrySize * index.chunks.size());
  put_le(out, index.file_size, 8);
  out.append(reinterpret_cast<const char*>(index.file_digest.data()), index.file_digest.size());
  put_le(out, index.chunks.size(), 4);
  for (const ChunkRef& chunk : index.chunks) {
    put_le(out, chunk.length, 4);
    out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
  }
  return out;
}

std::size_t chunk_index_limit(std::uint64_t file_size) {
  const std::uint64_t most_chunks = file_size / kChunkMin + 1;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kHeaderSize + most_chunks * kEntrySize, kChunkIndexLimit));
}

bool delta_possible(bool has_index, std::optional<std::uint64_t> new_size, std::uint64_t present_size) {
  return !own_delta_refusal(has_index, new_size, present_size);
}

Result<ChunkIndex> decode_chunk_index(std::string_view bytes) {
  static constexpr std::string_view kMalformed = "malformed chunk index";
  if (bytes.size() < kHeaderSize || bytes.substr(0, kMagic.size()) != kMagic) return fail(kMalformed);
  ChunkIndex index;
  index.file_size = get_le(bytes, 8, 8);
  std::memcpy(index.file_digest.data(), bytes.data() + 16, 32);
  const std::uint64_t count = get_le(bytes, 48, 4);
  if ((bytes.size() - kHeaderSize) / kEntrySize != count || (bytes.size() - kHeaderSize) % kEntrySize != 0) {
    return fail(kMalformed);
  }
  index.chunks.reserve(count);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kEntrySize;
    ChunkRef chunk;
    chunk.offset = offset;
    chunk.length = static_cast<std::uint32_t>(get_le(bytes, at, 4));
    if (chunk.length == 0 || chunk.length > kChunkMax) return fail(kMalformed);
    if (chunk.length < kChunkMin && i + 1 < count) return fail(kMalformed);
    std::memcpy(chunk.digest.data(), bytes.data() + at + 4, chunk.digest.size());
    offset += chunk.length;
    index.chunks.push_back(chunk);
  }
  if (offset != index.file_size) return fail(kMalformed);
  return index;
}

}  // namespace nk
