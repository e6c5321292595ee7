#pragma once
// A published file's chunk index: its content-defined chunks (client/chunker.hpp) with their
// lengths and digests, so a launcher holding an older version fetches only what it lacks.
//
// Binary form, little-endian: "NKCHUNK2", the file's size (u64), the file's SHA-256 (32
// bytes), the chunk count (u32), then per chunk its length (u32) and digest (16 bytes).
// Offsets follow from the lengths. About 20 bytes per 64 KiB: 0.03 % of the file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/chunks/chunker.hpp"
#include "core/result.hpp"
#include "platform/sha256.hpp"

namespace nk {

struct ChunkIndex {
  std::uint64_t file_size = 0;
  platform::Sha256Digest file_digest{};  // of the whole file
  std::vector<ChunkRef> chunks;
};

inline constexpr std::size_t kChunkIndexLimit = 64 * 1024 * 1024;
// Delta updates stop at this size: the chunk lists of a larger file (its index and the present
// file's own) could take more memory than a whole run may.
inline constexpr std::uint64_t kLargestDeltaFile = 8ULL << 30;
// The most bytes a well-formed index of a file of `file_size` bytes takes.
std::size_t chunk_index_limit(std::uint64_t file_size);
// Whether a delta update may rebuild a file from its own present copy: own_delta_refusal
// (whole_file_reason.hpp) answers nothing.
bool delta_possible(bool has_index, std::optional<std::uint64_t> new_size, std::uint64_t present_size);

enum class WholeDigest { Compute, Skip };
// Chunks a file on disk. The digest of the whole file comes from the same single read; a
// launcher matching its own copy needs only the chunks and skips it.
Result<ChunkIndex> index_file(const std::filesystem::path& path, WholeDigest whole_digest = WholeDigest::Compute);
// The chunks of a file on disk (no whole digest), the same as index_file's, cut on up to
// `threads` threads at once: each takes a stretch of the file, and the stretches are joined
// where their cuts meet. Fails with kRunStopped soon after `stopped` answers true.
Result<ChunkIndex> chunk_file_in_parallel(const std::filesystem::path& path, unsigned threads,
                                          const std::function<bool()>& stopped = {});

std::string encode_chunk_index(const ChunkIndex& index);
// Refuses anything but a well-formed index: wrong magic, a short or long body, a chunk of 0
// or more than the largest chunk size, one before the last under the smallest (the chunker
// never cuts one), lengths that do not add up to the file's size.
Result<ChunkIndex> decode_chunk_index(std::string_view bytes);

}  // namespace nk
