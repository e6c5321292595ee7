#include "client/kept_chunk_indexes.hpp"

#include <filesystem>
#include <system_error>

#include "client/verifier.hpp"
#include "config/config_store.hpp"
#include "platform/files.hpp"

namespace nk {
namespace {

// Digests come from the manifest: only 64 hex digits ever name a file here.
std::optional<std::filesystem::path> kept_path(std::string_view sha256) {
  if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
    return std::nullopt;
  }
  auto state = launcher_state_dir();
  if (!state) return std::nullopt;
  std::string name(sha256);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *state / "chunk-indexes" / name;
}

}  // namespace

void keep_chunk_index(const ChunkIndex& index, std::string_view sha256, std::string_view replaced) {
  const auto path = kept_path(sha256);
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec || !write_file_atomically(*path, encode_chunk_index(index))) return;
  if (const auto old = kept_path(replaced); old && *old != *path) std::filesystem::remove(*old, ec);
}

std::optional<ChunkIndex> kept_chunk_index(std::string_view sha256, std::uint64_t size) {
  const auto path = kept_path(sha256);
  if (!path) return std::nullopt;
  auto bytes = read_whole_file(*path);
  if (!bytes || bytes->size() > chunk_index_limit(size)) return std::nullopt;
  auto index = decode_chunk_index(*bytes);
  if (!index || index->file_size != size || !digest_matches(to_hex(index->file_digest), sha256)) return std::nullopt;
  return std::move(*index);
}

}  // namespace nk
