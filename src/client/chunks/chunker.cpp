#include "client/chunks/chunker.hpp"

#include <algorithm>
#include <array>

namespace nk {
namespace {

// 256 fixed pseudo-random words (splitmix64 from a fixed seed): changing them changes every
// boundary, so they are as much a part of the format as the sizes.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x4e4b2d6368756e6bULL;
  for (auto& word : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    word = z ^ (z >> 31);
  }
  return table;
}
constexpr auto kGear = make_gear();

// The fingerprint shifts left once per byte, so its top bits depend on the last 64 bytes.
// Before the average size a boundary needs 18 top bits clear (rarer), after it 14 (likelier):
// chunk sizes gather near the average instead of spreading out geometrically.
constexpr std::uint64_t top_bits(int count) { return ~std::uint64_t{0} << (64 - count); }
constexpr std::uint64_t kMaskBeforeAverage = top_bits(18);
constexpr std::uint64_t kMaskAfterAverage = top_bits(14);

}  // namespace

ChunkDigest ChunkHash::finish() const {
  ChunkDigest digest{};
  const std::uint64_t halves[] = {first_.finish(), second_.finish()};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    digest[i] = static_cast<std::uint8_t>(halves[i / 8] >> (8 * (i % 8)));
  }
  return digest;
}

void Chunker::feed(const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  std::size_t start = 0;  // first byte of `data` not yet hashed into the current chunk
  while (i < size) {
    // The first kChunkMin bytes of a chunk can hold no boundary: skip them unread.
    if (length_ < kChunkMin) {
      const std::size_t skip = std::min(kChunkMin - length_, size - i);
      length_ += skip;
      i += skip;
      continue;
    }
    const std::size_t span = std::min(kChunkMax - length_, size - i);
    const std::size_t before_average = std::min(length_ < kChunkAverage ? kChunkAverage - length_ : 0, span);
    const std::uint8_t* bytes = data + i;
    std::uint64_t fingerprint = fingerprint_;
    std::size_t j = 0;
    bool boundary = false;
    for (; j < before_average && !boundary; ++j) {
      fingerprint = (fingerprint << 1) + kGear[bytes[j]];
      boundary = (fingerprint & kMaskBeforeAverage) == 0;
    }
    for (; j < span && !boundary; ++j) {
      fingerprint = (fingerprint << 1) + kGear[bytes[j]];
      boundary = (fingerprint & kMaskAfterAverage) == 0;
    }
    fingerprint_ = fingerprint;
    length_ += j;
    i += j;
    if (boundary || length_ == kChunkMax) {
      hash_.update(data + start, i - start);
      start = i;
      cut();
    }
  }
  if (start < size) hash_.update(data + start, size - start);
}

void Chunker::finish() {
  if (length_ > 0) cut();
}

void Chunker::cut() {
  ChunkRef chunk;
  chunk.offset = offset_;
  chunk.length = static_cast<std::uint32_t>(length_);
  chunk.digest = hash_.finish();
  hash_ = ChunkHash{};
  offset_ += length_;
  length_ = 0;
  fingerprint_ = 0;
  on_chunk_(chunk);
}

}  // namespace nk
