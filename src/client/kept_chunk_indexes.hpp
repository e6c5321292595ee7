#pragma once
// Chunk indexes of the versions the launcher installed, kept in its state folder by content
// digest. When such a file changes again, its chunks are known already: the next delta update
// skips cutting the player's copy, and a file that still is what the quick-check memory says
// needs no reading at all before the assembly. Only a help: anything missing, damaged or
// unwritable is ignored, and the digest of the assembled file decides as always.
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/chunk_index.hpp"

namespace nk {

// Keeps `index` (of the content with digest `sha256`) and drops the one of `replaced`, the
// digest of the version it replaced, if any.
void keep_chunk_index(const ChunkIndex& index, std::string_view sha256, std::string_view replaced);

// The kept index of the content with digest `sha256` and `size` bytes, if one is kept.
std::optional<ChunkIndex> kept_chunk_index(std::string_view sha256, std::uint64_t size);

}  // namespace nk
