#pragma once
// The player's copy of a file cut into chunks in the background. A repair starts it as soon as
// the plan knows that a file with a chunk index will change (its size is not the manifest's),
// so the cutting runs beside the plan's reading of the folder instead of after it.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "client/chunks/chunk_index.hpp"
#include "client/control/run_control.hpp"
#include "core/result.hpp"

namespace nk {

class LocalChunking {
 public:
  // Files are cut one at a time, in the order they were asked for: the first delta update
  // needs its chunks first, and a disk reads one file faster than several at once. The cutting
  // of `file` waits until `after` is done.
  explicit LocalChunking(std::filesystem::path file, std::shared_ptr<LocalChunking> after = nullptr);
  // Chunks known already (a kept index of the file's content): nothing is cut.
  explicit LocalChunking(ChunkIndex known);
  // Stops the cutting if it still runs.
  ~LocalChunking();
  LocalChunking(const LocalChunking&) = delete;
  LocalChunking& operator=(const LocalChunking&) = delete;

  // Waits for the chunks (once); kRunStopped when `control` is cancelled meanwhile.
  Result<ChunkIndex> result(const RunControl& control);
  // The chunks will not be needed: the cutting stops.
  void abandon() { stop_.store(true); }
  // The chunks come from a kept index, not from reading the file now: the file may have
  // changed since in a way its status did not show.
  bool known() const { return known_; }

 private:
  // Returns once the cutting is over (or `stop` is set).
  void wait_finished(const std::atomic<bool>& stop);

  std::filesystem::path file_;
  std::shared_ptr<LocalChunking> after_;  // the thread's, until its turn comes
  bool known_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Result<ChunkIndex>> result_;  // under the lock
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace nk
