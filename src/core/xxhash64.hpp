#pragma once
// XXH64 (Yann Collet's xxHash, 64-bit), incremental: a fast hash for telling pieces of data
// apart where nobody chooses the data to collide: several GB/s, against SHA-256's one.
// Answers match the reference implementation's for every seed.
#include <array>
#include <cstddef>
#include <cstdint>

namespace nk {

class Xxh64 {
 public:
  explicit Xxh64(std::uint64_t seed = 0);
  void update(const void* data, std::size_t size);
  std::uint64_t finish() const;

 private:
  std::array<std::uint64_t, 4> lanes_{};
  std::array<std::uint8_t, 32> pending_{};  // a stripe not yet complete
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t seed_ = 0;
};

}  // namespace nk
