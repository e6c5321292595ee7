#pragma once
// The one buffer size for reading the client's files (checking, cutting into chunks, copying
// chunks, hashing a part file): large enough that a read costs little beside the hashing, and
// small enough that a thread per core holds one without care. A run answers a stop between
// two reads of it.
#include <cstddef>
#include <memory>

namespace nk {

inline constexpr std::size_t kReadBufferSize = 1024 * 1024;

// On the heap, never the stack: commands may run on a 1 MiB main-thread stack.
template <class Byte = char>
std::unique_ptr<Byte[]> make_read_buffer() {
  return std::make_unique_for_overwrite<Byte[]>(kReadBufferSize);
}

}  // namespace nk
