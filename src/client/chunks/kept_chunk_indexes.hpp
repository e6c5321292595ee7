#pragma once
// Chunk indexes of the versions the launcher installed, kept in its state folder by content
// digest. When such a file changes again, its chunks are known already: the next delta update
// skips cutting the player's copy, and a file that still is what the quick-check memory says
// needs no reading at all before the assembly. Only a help: anything missing, damaged or
// unwritable is ignored, and the digest of the assembled file decides as always.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client/chunks/chunk_index.hpp"

namespace nk {

// Keeps `index`, which must be the index of the content with digest `sha256`. A content's
// index is kept once it is known to be that content's, before the content is installed: only
// the quick-check memory's word that a file holds that content ever puts it to use.
void keep_chunk_index(const ChunkIndex& index, std::string_view sha256);
void drop_chunk_index(std::string_view sha256);
bool chunk_index_kept(std::string_view sha256);
// After a run that left every file as the manifest lists it: no other content is on disk, so
// the indexes of any other digest go.
void keep_only_chunk_indexes(const std::set<std::string, std::less<>>& sha256s);

// The kept index of the content with digest `sha256` and `size` bytes, if one is kept.
std::optional<ChunkIndex> kept_chunk_index(std::string_view sha256, std::uint64_t size);

}  // namespace nk
