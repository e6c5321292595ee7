/*
 * Stores each chunk index as a file named by its content digest, and hands one back only if it
 * proves to describe the content asked for. The functions that take a digest get their path from
 * one helper; when that yields none, for a malformed digest or lack of a state folder, they do
 * nothing or answer that nothing is kept.
 */
#include "client/kept_chunk_indexes.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "client/manifest_digest.hpp"
#include "config/config_store.hpp"
#include "core/text.hpp"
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
  // Lower case gives both spellings of a digest the same file.
  return *state / "chunk-indexes" / ascii_lower(sha256);
}

}  // namespace

void keep_chunk_index(const ChunkIndex& index, std::string_view sha256) {
  const auto path = kept_path(sha256);
  if (!path) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (!ec) (void)write_file_atomically(*path, encode_chunk_index(index));
}

void drop_chunk_index(std::string_view sha256) {
  std::error_code ignored;
  if (const auto path = kept_path(sha256)) std::filesystem::remove(*path, ignored);
}

// Looks only for the file's presence; its content is judged when it is read, so kept_chunk_index
// may still answer none.
bool chunk_index_kept(std::string_view sha256) {
  std::error_code ignored;
  const auto path = kept_path(sha256);
  return path && std::filesystem::is_regular_file(*path, ignored);
}

// The set must hold lower-case digests: file names are lowered before the lookup, so an upper-case
// entry would match nothing and its index would be removed.
void keep_only_chunk_indexes(const std::set<std::string, std::less<>>& sha256s) {
  auto state = launcher_state_dir();
  if (!state) return;
  std::error_code ec;
  // Gathered first and removed afterwards, since whether a running directory iterator notices
  // removals is unspecified.
  std::vector<std::filesystem::path> unwanted;
  for (std::filesystem::directory_iterator it(*state / "chunk-indexes", ec), end; !ec && it != end; it.increment(ec)) {
    if (!sha256s.contains(ascii_lower(it->path().filename().string()))) unwanted.push_back(it->path());
  }
  for (const auto& path : unwanted) std::filesystem::remove(path, ec);
}

std::optional<ChunkIndex> kept_chunk_index(std::string_view sha256, std::uint64_t size) {
  const auto path = kept_path(sha256);
  if (!path) return std::nullopt;
  auto bytes = read_whole_file(*path);
  if (!bytes || bytes->size() > chunk_index_limit(size)) return std::nullopt;
  auto index = decode_chunk_index(*bytes);
  // The index must itself state the requested size and digest; the file's name alone is not
  // enough.
  if (!index || index->file_size != size || !ManifestDigest(sha256).matches(index->file_digest)) return std::nullopt;
  return std::move(*index);
}

}  // namespace nk
