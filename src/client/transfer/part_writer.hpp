#pragma once
// Hashes and writes the bodies of running transfers on threads of their own, so the thread that
// drives the connections only copies bytes: SHA-256 alone costs more CPU than receiving over TLS.
// One thread hashes and hands each block on to another that writes it, so the hashing goes on
// while a write waits for the disk. Bodies are handed over in blocks; the blocks of one file
// are hashed and written in the order they were handed over. A fixed pool of blocks bounds the
// memory, and an empty pool holds the network thread back until the disk catches up.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nk {

class PartBody;

class PartWriter {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;

  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t used = 0;
  };

  // `on_closed` runs on the writer's thread whenever a file was closed (to wake whoever waits
  // for the network).
  PartWriter(std::size_t blocks, std::function<void()> on_closed);
  // Finishes everything handed over, then stops.
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // A free block; waits while every block is in use.
  Block* take();
  void give_back(Block* block);
  // Hands over a filled block of `part` (or none), and with `close` the end of its body: the
  // part then comes out of take_closed() with its `tag`. Until drain(), `part` is the writer's.
  void hand_over(PartBody& part, Block* block, bool close = false, std::uint64_t tag = 0);
  // Waits until nothing of `part` is left to write.
  void drain(const PartBody& part);
  // Tags of the parts closed since the last call; waits up to `wait` while there are none.
  std::vector<std::uint64_t> take_closed(std::chrono::milliseconds wait = {});

 private:
  struct Task {
    PartBody* part = nullptr;
    Block* block = nullptr;
    bool close = false;
    std::uint64_t tag = 0;
    // Why the block could not be hashed: the writing thread fails the part with it, so only
    // that thread records a part's failures.
    std::optional<std::string> hash_failure;
  };
  void hash_stage();
  void write_stage();

  std::function<void()> on_closed_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable hashed_ready_;
  std::condition_variable block_free_;
  std::condition_variable task_done_;
  std::deque<Task> tasks_;   // to hash
  std::deque<Task> hashed_;  // to write
  std::vector<Block*> free_;
  std::vector<std::uint64_t> closed_;
  // Tasks handed over and not yet done, per part with any.
  std::unordered_map<const PartBody*, std::size_t> queued_;
  bool stopping_ = false;
  bool hasher_done_ = false;
  // Last: they start once everything above is ready.
  std::thread hasher_;
  std::thread writer_;
};

}  // namespace nk
