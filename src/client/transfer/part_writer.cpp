/*
 * A task travels from hand_over through tasks_ to the hashing thread and through hashed_ to the
 * writing thread, which frees its block, publishes the tag of a close and counts the task off in
 * queued_. Each queue is first in, first out with a single consumer, which keeps a part's blocks
 * in order. mutex_ guards the queues, the free list and the counts, and is released while bytes
 * are hashed or written.
 */
#include "client/transfer/part_writer.hpp"

#include "client/transfer/part_body.hpp"
#include "core/guarded.hpp"
#include "platform/thread_priority.hpp"

namespace nk {

PartWriter::PartWriter(std::size_t blocks, std::function<void()> on_closed) : on_closed_(std::move(on_closed)) {
  for (std::size_t i = 0; i < blocks; ++i) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->data = std::make_unique_for_overwrite<char[]>(kBlockSize);
    free_.push_back(blocks_.back().get());
  }
  hasher_ = std::thread([this] {
    platform::mark_thread_as_batch_work();
    hash_stage();
  });
  writer_ = std::thread([this] {
    platform::mark_thread_as_batch_work();
    write_stage();
  });
}

// on_closed_ can still run until the second join, so what it uses must outlive this object.
PartWriter::~PartWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  task_ready_.notify_all();
  if (hasher_.joinable()) hasher_.join();
  // The hasher has passed everything on and is gone: the writer stops once it is done too.
  hashed_ready_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// `used` is reset here, so a block may be given back partly filled.
PartWriter::Block* PartWriter::take() {
  std::unique_lock lock(mutex_);
  block_free_.wait(lock, [&] { return !free_.empty(); });
  Block* block = free_.back();
  free_.pop_back();
  block->used = 0;
  return block;
}

void PartWriter::give_back(Block* block) {
  if (block == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    free_.push_back(block);
  }
  block_free_.notify_one();
}

// A close without a block still goes through the hashing queue, so it cannot overtake the part's
// earlier blocks.
void PartWriter::hand_over(PartBody& part, Block* block, bool close, std::uint64_t tag) {
  if (block == nullptr && !close) return;
  {
    std::lock_guard lock(mutex_);
    ++queued_[&part];
    tasks_.push_back({&part, block, close, tag, std::nullopt});
  }
  task_ready_.notify_one();
}

void PartWriter::drain(const PartBody& part) {
  std::unique_lock lock(mutex_);
  // write_stage erases a part's entry when its count reaches 0, so a part with nothing queued
  // returns at once.
  task_done_.wait(lock, [&] { return !queued_.contains(&part); });
}

std::vector<std::uint64_t> PartWriter::take_closed(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (closed_.empty() && wait.count() > 0) task_done_.wait_for(lock, wait, [&] { return !closed_.empty(); });
  std::vector<std::uint64_t> out;
  out.swap(closed_);
  return out;
}

void PartWriter::hash_stage() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      task_ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // Stopping alone does not end the loop: tasks still queued are hashed first.
      if (tasks_.empty()) {
        hasher_done_ = true;
        return;
      }
      task = tasks_.front();
      tasks_.pop_front();
    }
    // Only this thread touches the part's hash while it has blocks queued.
    if (task.block != nullptr) {
      const std::string_view bytes(task.block->data.get(), task.block->used);
      if (auto hashed = guarded([&] { task.part->hash(bytes); }); !hashed) {
        // The task is passed on even after a failure, since only the writing thread frees its
        // block and counts it off.
        task.hash_failure = std::move(hashed.error());
      }
    }
    {
      std::lock_guard lock(mutex_);
      hashed_.push_back(task);
    }
    hashed_ready_.notify_one();
  }
}

void PartWriter::write_stage() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      hashed_ready_.wait(lock, [&] { return hasher_done_ || !hashed_.empty(); });
      if (hashed_.empty()) return;
      task = hashed_.front();
      hashed_.pop_front();
    }
    // Only this thread touches the part's file while it has tasks queued; a close comes after
    // every block of its part was hashed.
    // A file that cannot be written fails as by a write error; this thread goes on.
    if (task.hash_failure) task.part->fail_write(std::move(*task.hash_failure));
    if (task.block != nullptr) {
      const std::string_view bytes(task.block->data.get(), task.block->used);
      if (auto written = guarded([&] { task.part->write(bytes); }); !written) {
        task.part->fail_write(std::move(written.error()));
      }
    }
    if (task.close) {
      if (auto closed = guarded([&] { task.part->finish(); }); !closed) {
        task.part->fail_finish(std::move(closed.error()));
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (task.block != nullptr) free_.push_back(task.block);
      if (task.close) closed_.push_back(task.tag);
      // Counted off last, under the same lock as the tag: once drain returns, the part may be
      // destroyed, so nothing below touches it.
      if (auto queued = queued_.find(task.part); --queued->second == 0) queued_.erase(queued);
    }
    if (task.block != nullptr) block_free_.notify_one();
    // drain and take_closed wait on this one condition for different things, so all waiters are
    // woken.
    task_done_.notify_all();
    // Called without the lock and after the tag is in closed_, so a thread it wakes finds the tag.
    if (task.close && on_closed_) on_closed_();
  }
}

}  // namespace nk
