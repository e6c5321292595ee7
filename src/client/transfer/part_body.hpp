#pragma once
// The writer's side of one part file: the file on disk, the digest of the bytes handed over so
// far, how much of them is written, and the first failure to write them.
// A PartWriter's threads work on it while it has tasks of this part queued (the hashing thread
// on the digest, the writing thread on the file); the part's own thread works on it only after
// PartWriter::drain, whose lock orders the two. Only `failed` may be asked at any time.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/file.hpp"
#include "platform/sha256.hpp"

namespace nk {

class PartBody {
 public:
  explicit PartBody(std::filesystem::path path) : path_(std::move(path)) {}
  PartBody(const PartBody&) = delete;
  PartBody& operator=(const PartBody&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // On the hashing thread: `bytes` go into the digest.
  void hash(std::string_view bytes);
  // On the writing thread: `bytes` go to the end of the file (made now after a fresh start).
  void write(std::string_view bytes);
  // On the writing thread: the file is closed, and digest() answers its digest or why it could
  // not be written.
  void finish();
  // On the writing thread: the file is not worth keeping (a thread of the writer failed on it).
  void fail_write(std::string text);
  // On the writing thread: finishing failed as a whole, and digest() answers `text`.
  void fail_finish(std::string text);

  // From any thread: a write failed; error() says why once the writer is drained.
  bool failed() const { return failed_.load(); }

  // On the part's thread, with nothing of it queued:
  // Nothing written, nothing hashed, no failure: the body starts from its first byte.
  void reset();
  // A fresh start: the writer makes the file with the first block or the close.
  void create_on_first_write() { create_pending_ = true; }
  // The bytes already in `file` (`written` of them, hashed into `hash`) are continued.
  void continue_in(platform::File file, std::uint64_t written);
  // The bytes of a leftover were read and hashed: writes continue after them once the file is
  // opened again (continue_in).
  void adopt(platform::Sha256 hash, std::uint64_t written);
  // Closes the file or forgets that it is to be made.
  void close_file();
  const std::optional<std::string>& error() const { return write_error_; }
  std::uint64_t written() const { return written_; }
  bool open() const { return file_.has_value() || create_pending_; }
  Result<platform::Sha256Digest> digest() const { return digest_; }

 private:
  bool create_pending_file();  // false with the failure recorded

  const std::filesystem::path path_;
  // A fresh start's file, not made yet: the writer makes it with the first block or the close.
  bool create_pending_ = false;
  std::optional<platform::File> file_;
  std::optional<platform::Sha256> hash_;
  std::uint64_t unflushed_ = 0;
  std::uint64_t written_ = 0;
  std::optional<std::string> write_error_;
  std::atomic<bool> failed_{false};
  Result<platform::Sha256Digest> digest_ = fail("not closed");
};

}  // namespace nk
