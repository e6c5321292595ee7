#include "client/delta/chunk_index_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "client/transfer/file_address.hpp"
#include "client/chunks/kept_chunk_indexes.hpp"
#include "client/folder/manifest_paths.hpp"
#include "core/guarded.hpp"

namespace nk {

namespace {

// What the fetching of indexes still left after the transfers may take before the run answers.
constexpr std::chrono::seconds kIndexGrace{2};

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::optional<ChunkIndex> fetch_chunk_index(const PlannedFile& file, std::string_view patch_base_url,
                                            platform::http::Options options) {
  // An index is a small document: a server that sits on it gets a manifest's time, not a file's.
  options.response_time_limit = std::min(options.response_time_limit, platform::http::kManifestTimeLimit);
  options.body_time_limit = std::min(options.body_time_limit, platform::http::kManifestTimeLimit);
  if (!file.chunks || !file.size || !check_manifest_path(*file.chunks)) return std::nullopt;
  const std::size_t limit = chunk_index_limit(*file.size);
  auto document = platform::http::get_small_document(file_address(patch_base_url, *file.chunks), options, limit);
  if (!document || document->too_large || document->status != 200) return std::nullopt;
  auto index = decode_chunk_index(document->body);
  if (!index || *file.size != index->file_size) return std::nullopt;
  if (!file.sha256.matches(index->file_digest)) return std::nullopt;
  return std::move(*index);
}

ChunkIndexesOfDownloads::ChunkIndexesOfDownloads(std::span<const PlannedFile> files, std::string patch_base_url,
                                                 platform::http::Options options) {
  std::vector<const PlannedFile*> wanted;
  for (const PlannedFile& file : files) {
    // Within the sizes a delta serves: a later version of this content may be rebuilt from it.
    if (file.delta_target()) wanted.push_back(&file);
  }
  if (wanted.empty()) return;
  options.stop = [this, run_stop = std::move(options.stop)] {
    const std::int64_t give_up_at = give_up_at_.load();
    return (run_stop && run_stop()) || (give_up_at != 0 && steady_now_ns() > give_up_at);
  };
  thread_ = std::thread([wanted = std::move(wanted), base = std::move(patch_base_url), options = std::move(options)] {
    // Only a help for later runs: what fails here fails nothing.
    (void)guarded([&] {
      for (const PlannedFile* file : wanted) {
        if (options.stop()) return;
        if (chunk_index_kept(file->sha256.text())) continue;
        if (auto index = fetch_chunk_index(*file, base, options)) keep_chunk_index(*index, file->sha256.text());
      }
    });
  });
}

ChunkIndexesOfDownloads::~ChunkIndexesOfDownloads() {
  give_up_at_.store(steady_now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(kIndexGrace).count());
  if (thread_.joinable()) thread_.join();
}

}  // namespace nk
