/*
 * Cuts a file into chunks on a background thread and hands the result to one caller. The thread
 * first waits for the instance before it, then stores its result under the mutex and wakes the
 * waiters: the caller of result() and the next instance in the chain. An instance built from known
 * chunks has its result from the start and no thread.
 */
#include "client/chunks/local_chunking.hpp"

#include <algorithm>
#include <chrono>

#include "core/guarded.hpp"

namespace nk {

LocalChunking::LocalChunking(std::filesystem::path file, std::shared_ptr<LocalChunking> after)
    : file_(std::move(file)), after_(std::move(after)) {
  thread_ = std::thread([this] {
    // Waits with this object's own stop flag, so abandoning this one also ends its wait. The reset
    // then lets go of the predecessor, so a long chain does not stay in memory.
    if (after_) after_->wait_finished(stop_);
    after_.reset();
    auto chunks = guarded([this] {
      // hardware_concurrency() may answer 0 when the count is unknown, hence the floor of 1.
      return stop_.load() ? Result<ChunkIndex>(fail(std::string(kRunStopped)))
                          : chunk_file_in_parallel(file_, std::max(1u, std::thread::hardware_concurrency()),
                                                   [this] { return stop_.load(); });
    });
    {
      std::lock_guard lock(mutex_);
      result_.emplace(std::move(chunks));
    }
    done_.notify_all();
  });
}

LocalChunking::LocalChunking(ChunkIndex known) : known_(true) { result_.emplace(std::move(known)); }

LocalChunking::~LocalChunking() {
  // The thread uses this object's members, so it must be over before they are destroyed.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void LocalChunking::wait_finished(const std::atomic<bool>& stop) {
  std::unique_lock lock(mutex_);
  // The other's stop request is looked at every tenth of a second.
  while (!result_ && !stop.load()) done_.wait_for(lock, std::chrono::milliseconds(100));
}

Result<ChunkIndex> LocalChunking::result(const RunControl& control) {
  {
    std::unique_lock lock(mutex_);
    while (!result_) {
      if (control.cancelled()) {
        stop_.store(true);
        break;
      }
      // A stop request is looked at every tenth of a second.
      done_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  // Joined only after the lock is released: the thread needs the mutex to store its result. After
  // the join result_ is set, even on a cancelled run.
  if (thread_.joinable()) thread_.join();
  if (control.cancelled()) return fail(std::string(kRunStopped));
  // Moves the value out but leaves the optional filled, so a successor in wait_finished still sees
  // this cutting as over.
  return std::move(*result_);
}

}  // namespace nk
