#pragma once
// The published chunk index of a planned file, taken only when it is the index of the
// manifest's content: its size and whole-file digest must be the entry's.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "client/chunks/chunk_index.hpp"
#include "client/plan/update_plan.hpp"
#include "platform/http_client.hpp"

namespace nk {

std::optional<ChunkIndex> fetch_chunk_index(const PlannedFile& file, std::string_view patch_base_url,
                                            platform::http::Options options);

// Keeps the indexes of chunked files that are downloaded whole, fetched one after another on a
// thread of its own while the transfers run, so even the first update after a fresh install
// need not cut the file. When it goes it gives those still coming a short while (the options'
// stop ends them at once): an index not in by then is simply not kept.
class ChunkIndexesOfDownloads {
 public:
  ChunkIndexesOfDownloads(std::span<const PlannedFile> files, std::string patch_base_url, platform::http::Options options);
  ~ChunkIndexesOfDownloads();
  ChunkIndexesOfDownloads(const ChunkIndexesOfDownloads&) = delete;
  ChunkIndexesOfDownloads& operator=(const ChunkIndexesOfDownloads&) = delete;

 private:
  // Nanoseconds of the steady clock after which the fetching stops; 0: not yet set.
  std::atomic<std::int64_t> give_up_at_{0};
  std::thread thread_;
};

}  // namespace nk
