#pragma once
// Content-defined chunking (a FastCDC-style gear hash): chunk boundaries depend only on the
// bytes near them, so an insert or a delete moves the boundaries around it and nowhere else,
// and the chunks of an old and a new version of a file line up wherever their content does.
// Publisher and launcher must cut the same way: these parameters are part of the index format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/xxhash64.hpp"

namespace nk {

inline constexpr std::size_t kChunkMin = 16 * 1024;
inline constexpr std::size_t kChunkAverage = 64 * 1024;
inline constexpr std::size_t kChunkMax = 256 * 1024;

// What tells chunks apart: 128 bits from two XXH64 of the chunk with different seeds. Fast
// (cutting a file must not cost more than reading it) and strong enough against chance; nobody
// gains by making two chunks collide, since the digest of the whole file decides in the end.
using ChunkDigest = std::array<std::uint8_t, 16>;

class ChunkHash {
 public:
  void update(const void* data, std::size_t size) {
    first_.update(data, size);
    second_.update(data, size);
  }
  ChunkDigest finish() const;

 private:
  Xxh64 first_{0};
  Xxh64 second_{0x4e4b2d6368756e6bULL};
};

struct ChunkRef {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  ChunkDigest digest{};
};

// Fed a stream in pieces of any size, calls `on_chunk` for every chunk, in order, each with
// its digest. `finish` ends the last chunk.
class Chunker {
 public:
  using Sink = std::function<void(const ChunkRef&)>;
  explicit Chunker(Sink on_chunk) : on_chunk_(std::move(on_chunk)) {}

  void feed(const std::uint8_t* data, std::size_t size);
  void finish();

 private:
  void cut();

  Sink on_chunk_;
  ChunkHash hash_;
  std::uint64_t offset_ = 0;  // where the current chunk starts
  std::size_t length_ = 0;    // bytes of the current chunk so far
  std::uint64_t fingerprint_ = 0;
};

}  // namespace nk
