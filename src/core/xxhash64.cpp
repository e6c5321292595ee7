/*
 * Hashes data in 32-byte stripes spread over four 64-bit lanes, taking input in pieces of any
 * size. update first completes a stripe left over from earlier calls, then hashes whole stripes
 * straight from the input and keeps the remainder in pending_. finish works on local copies and
 * leaves the state alone, so more data may be added after it.
 */
#include "core/xxhash64.hpp"

#include <algorithm>
#include <cstring>

namespace nk {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// `r` must be from 1 to 63, because shifting a 64-bit value by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// Little-endian reads whatever the machine, so answers are the same everywhere.
std::uint64_t read64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
  return rotl(acc + input * kPrime2, 31) * kPrime1;
}

constexpr std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

void stripe(std::array<std::uint64_t, 4>& lanes, const std::uint8_t* p) {
  lanes[0] = round(lanes[0], read64(p));
  lanes[1] = round(lanes[1], read64(p + 8));
  lanes[2] = round(lanes[2], read64(p + 16));
  lanes[3] = round(lanes[3], read64(p + 24));
}

}  // namespace

Xxh64::Xxh64(std::uint64_t seed)
    : lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1}, seed_(seed) {}

void Xxh64::update(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  total_ += size;
  if (pending_size_ > 0) {
    const std::size_t take = std::min(size, pending_.size() - pending_size_);
    std::memcpy(pending_.data() + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    size -= take;
    // The stripe is still incomplete. Going on would let the copy at the end overwrite the
    // gathered bytes and reset their count.
    if (pending_size_ < pending_.size()) return;
    stripe(lanes_, pending_.data());
    pending_size_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) stripe(lanes_, p);
  // Fewer than 32 bytes are left here. With 10 bytes pending and 30 arriving, 22 complete the
  // stripe and 8 are kept.
  std::memcpy(pending_.data(), p, size);
  pending_size_ = size;
}

std::uint64_t Xxh64::finish() const {
  std::uint64_t h = 0;
  // Below 32 bytes no stripe was hashed and the lanes hold nothing of the data, so the hash starts
  // from the seed.
  if (total_ >= 32) {
    h = rotl(lanes_[0], 1) + rotl(lanes_[1], 7) + rotl(lanes_[2], 12) + rotl(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) h = merge(h, lane);
  } else {
    h = seed_ + kPrime5;
  }
  h += total_;
  const std::uint8_t* p = pending_.data();
  std::size_t left = pending_size_;
  // The tail is taken in falling sizes: 15 bytes are one group of 8, one of 4 and 3 single bytes.
  for (; left >= 8; p += 8, left -= 8) h = rotl(h ^ round(0, read64(p)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    h = rotl(h ^ (read32(p) * kPrime1), 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) h = rotl(h ^ (*p * kPrime5), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

}  // namespace nk
