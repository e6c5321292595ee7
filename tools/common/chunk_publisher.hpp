#pragma once
// Publishes chunk indexes beside a client's files, so launchers holding an older version of a
// large file fetch only the chunks they lack. An index is named after the digest of the file
// it describes (`.chunks/<sha256>`): one file content, one index, whatever its path.
#include <cstdint>
#include <filesystem>
#include <string>

#include "client/manifest/manifest.hpp"
#include "core/result.hpp"

namespace nk::tools {

inline constexpr std::string_view kChunkFolderName = ".chunks";
inline constexpr std::uint64_t kChunkedFileThreshold = 4 * 1024 * 1024;

struct ChunkPublishReport {
  std::uint64_t indexes = 0;
  std::uint64_t index_bytes = 0;
};

// For every entry of `doc` of at least `threshold` bytes, writes the index of the file under
// `client_dir` to `client_dir/.chunks/<sha256>` (kept when it is already there) and names it
// in the entry. Indexes of files no longer listed are removed.
Result<ChunkPublishReport> publish_chunk_indexes(const std::filesystem::path& client_dir, ManifestDoc& doc,
                                                 std::uint64_t threshold = kChunkedFileThreshold);

}  // namespace nk::tools
