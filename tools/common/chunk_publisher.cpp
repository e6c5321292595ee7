#include "chunk_publisher.hpp"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "client/chunks/chunk_index.hpp"
#include "client/folder/manifest_paths.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace nk::tools {
namespace fs = std::filesystem;
namespace {

// An index left by an earlier build is kept when it is one launchers read today and belongs to
// the content it is named after; one of an older format is made again.
bool reusable_index(const fs::path& path, std::string_view name) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kChunkIndexLimit) return false;
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return false;
  auto index = decode_chunk_index(*bytes);
  return index && platform::to_hex(index->file_digest) == name;
}

}  // namespace

Result<ChunkPublishReport> publish_chunk_indexes(const fs::path& client_dir, ManifestDoc& doc,
                                                 std::uint64_t threshold) {
  const fs::path folder = client_dir / kChunkFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", platform::path_text(folder), ec.message()));

  ChunkPublishReport report;
  std::set<std::string> kept;
  for (ManifestFile& entry : doc.files) {
    if (entry.size.value_or(0) < threshold) continue;
    const std::string name = ascii_lower(entry.sha256.text());
    const fs::path index_path = folder / name;
    if (!kept.contains(name) && !reusable_index(index_path, name)) {
      auto source = join_client_path(platform::path_text(client_dir), normalize_manifest_path(entry.path));
      if (!source) return fail(fmt::format("{}: {}", entry.path, source.error()));
      auto index = index_file(platform::fs_path(*source));
      if (!index) return fail(fmt::format("{}: {}", entry.path, index.error()));
      if (platform::to_hex(index->file_digest) != name) return fail(fmt::format("{}: changed while it was published", entry.path));
      NK_TRY(platform::write_file_atomically(index_path, encode_chunk_index(*index)));
    }
    kept.insert(name);
    report.index_bytes += fs::file_size(index_path, ec);
    entry.chunks = std::make_shared<const std::string>(std::string(kChunkFolderName) + "/" + name);
  }
  report.indexes = kept.size();
  // Indexes of contents no longer published are only clutter on the server.
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (!kept.contains(platform::path_text(item.path().filename()))) fs::remove(item.path(), ec);
  }
  return report;
}

}  // namespace nk::tools
