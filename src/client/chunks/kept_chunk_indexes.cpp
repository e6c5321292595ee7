/*
 * Stores encoded chunk indexes as files named by the lower-case digest of the content they
 * describe, and reads them back. The digest passes through one path builder, which answers nothing
 * for a bad name or unusable folder, and the operations then quietly do nothing. Writing does not
 * compare index and digest; reading does, and sets a mismatch aside.
 */
#include "client/chunks/kept_chunk_indexes.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "client/manifest/manifest_digest.hpp"
#include "config/state_files.hpp"
#include "core/text.hpp"
#include "platform/file.hpp"
#include "platform/files.hpp"

namespace nk {
namespace {

constexpr std::string_view kFolderName = "chunk-indexes";

// Upper-case digits fail here, so a digest is lowered first. With no dots or slashes allowed, a
// name cannot lead out of the folder.
bool is_index_name(std::string_view name) {
  return name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The launcher's own folder of indexes; nothing when it is a link or not a folder.
std::optional<std::filesystem::path> kept_folder() {
  // Two layers to unwrap: the lookup may fail, or succeed with no folder. Both become nothing.
  auto folder = state_subfolder(kFolderName);
  if (!folder || !*folder) return std::nullopt;
  return **folder;
}

// Digests come from the manifest: only 64 hex digits ever name a file here.
std::optional<std::filesystem::path> kept_path(std::string_view sha256) {
  const std::string name = ascii_lower(sha256);
  if (!is_index_name(name)) return std::nullopt;
  auto folder = kept_folder();
  if (!folder) return std::nullopt;
  return *folder / name;
}

}  // namespace

void keep_chunk_index(const ChunkIndex& index, std::string_view sha256) {
  // A failed write is dropped on purpose: the next delta then cuts the file itself.
  if (const auto path = kept_path(sha256)) (void)platform::write_file_atomically(*path, encode_chunk_index(index));
}

void drop_chunk_index(std::string_view sha256) {
  std::error_code ignored;
  if (const auto path = kept_path(sha256)) std::filesystem::remove(*path, ignored);
}

bool chunk_index_kept(std::string_view sha256) {
  // Looks only at the entry's kind and never decodes it, so true does not promise that
  // kept_chunk_index will accept the content.
  const auto path = kept_path(sha256);
  const auto kind = path ? platform::entry_kind(*path) : Result<platform::EntryKind>(platform::EntryKind::Absent);
  return kind && *kind == platform::EntryKind::Other;
}

// `sha256s` must hold lower-case digests, since they are compared with file names as they stand;
// an upper-case one would lose its index.
void keep_only_chunk_indexes(const std::set<std::string, std::less<>>& sha256s) {
  const auto folder = kept_folder();
  if (!folder) return;
  std::error_code ec;
  std::vector<std::filesystem::path> unwanted;
  for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Only files of the names this launcher writes: whatever else is there is not its own.
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    // is_regular_file follows links, so a link to a file needs the separate is_symlink test.
    if (!is_index_name(name) || !it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (!sha256s.contains(name)) unwanted.push_back(it->path());
  }
  // Removed after the walk, because deleting entries under a live directory_iterator leaves
  // unspecified what it still visits.
  for (const auto& path : unwanted) std::filesystem::remove(path, ec);
}

std::optional<ChunkIndex> kept_chunk_index(std::string_view sha256, std::uint64_t size) {
  const auto path = kept_path(sha256);
  if (!path) return std::nullopt;
  // The expected size bounds the read: for 1 MiB, at most 65 chunks, so 52 + 65 * 20 = 1352 bytes.
  auto bytes = read_state_file_or_set_aside(*path, chunk_index_limit(size));
  if (!bytes) return std::nullopt;
  auto index = decode_chunk_index(*bytes);
  if (!index || index->file_size != size || !ManifestDigest(sha256).matches(index->file_digest)) {
    set_aside_state_file(*path, "not the index of its content");
    return std::nullopt;
  }
  return std::move(*index);
}

}  // namespace nk
