#pragma once
// The player's copy of a file cut into chunks in the background. A repair starts it as soon as
// the plan knows that a file with a chunk index will change (its size is not the manifest's),
// so the cutting runs beside the plan's reading of the folder instead of after it.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "client/chunk_index.hpp"
#include "client/run_control.hpp"
#include "core/result.hpp"

namespace nk {

class LocalChunking {
 public:
  explicit LocalChunking(std::filesystem::path file);
  // Stops the cutting if it still runs.
  ~LocalChunking();
  LocalChunking(const LocalChunking&) = delete;
  LocalChunking& operator=(const LocalChunking&) = delete;

  // Waits for the chunks (once); kRunStopped when `control` is cancelled meanwhile.
  Result<ChunkIndex> result(const RunControl& control);
  // The chunks will not be needed: the cutting stops.
  void abandon() { stop_.store(true); }

 private:
  std::filesystem::path file_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Result<ChunkIndex>> result_;  // under the lock
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace nk
