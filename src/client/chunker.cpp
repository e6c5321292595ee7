#include "client/chunker.hpp"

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

void Chunker::feed(const std::uint8_t* data, std::size_t size) {
  std::size_t start = 0;  // first byte of `data` not yet hashed into the current chunk
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t index = length_++;
    bool boundary = length_ == kChunkMax;
    if (!boundary && index >= kChunkMin) {
      fingerprint_ = (fingerprint_ << 1) + kGear[data[i]];
      const std::uint64_t mask = index < kChunkAverage ? kMaskBeforeAverage : kMaskAfterAverage;
      boundary = (fingerprint_ & mask) == 0;
    }
    if (boundary) {
      hash_.update(data + start, i + 1 - start);
      start = i + 1;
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
  offset_ += length_;
  length_ = 0;
  fingerprint_ = 0;
  on_chunk_(chunk);
}

}  // namespace nk
