#include "client/transfer/part_body.hpp"

#include <system_error>
#include <utility>

namespace nk {
namespace fs = std::filesystem;
namespace {

// Large files reach the disk while the rest still arrives, so the flush before the rename
// finds little left to write. Smaller ones are left to that flush, which writes a whole group
// of them in one sweep: one writeback request per small file cost more system time (about
// 0.13 s per 2,000 files) on the thread that writes.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

}  // namespace

void PartBody::hash(std::string_view bytes) {
  if (!bytes.empty() && hash_) hash_->update(bytes.data(), bytes.size());
}

void PartBody::write(std::string_view bytes) {
  if (write_error_ || bytes.empty()) return;
  if (!file_ && create_pending_ && !create_pending_file()) return;
  if (!file_) {
    fail_write("part file not open");
    return;
  }
  if (auto written = file_->write_all(bytes); !written) {
    fail_write(std::move(written.error()));
    return;
  }
  written_ += bytes.size();
  unflushed_ += bytes.size();
  if (unflushed_ >= kWritebackStep) {
    file_->start_writeback(written_ - unflushed_, unflushed_);
    unflushed_ = 0;
  }
}

void PartBody::finish() {
  if (write_error_) {
    digest_ = fail(*write_error_);
    return;
  }
  if (!file_ && create_pending_ && !create_pending_file()) {
    digest_ = fail(*write_error_);
    return;
  }
  if (!hash_) hash_.emplace();
  const platform::Sha256Digest digest = hash_->finish();
  hash_.reset();
  if (file_) {
    if (unflushed_ > 0 && written_ >= kWritebackStep) file_->start_writeback(written_ - unflushed_, unflushed_);
    unflushed_ = 0;
    auto closed = file_->close();
    file_.reset();
    if (!closed) {
      digest_ = fail(closed.error());
      return;
    }
  } else if (written_ == 0) {
    // An empty body: the file is made here, as the commit expects one.
    auto file = platform::File::create_new(path_);
    if (!file) {
      digest_ = fail(file.error());
      return;
    }
    if (auto closed = file->close(); !closed) {
      digest_ = fail(closed.error());
      return;
    }
  }
  digest_ = digest;
}

void PartBody::fail_write(std::string text) {
  if (!write_error_) write_error_ = std::move(text);
  failed_.store(true);
}

void PartBody::fail_finish(std::string text) { digest_ = fail(std::move(text)); }

void PartBody::reset() {
  hash_.emplace();
  written_ = 0;
  unflushed_ = 0;
  write_error_.reset();
  failed_.store(false);
  digest_ = fail("not closed");
}

void PartBody::continue_in(platform::File file, std::uint64_t written) {
  file_.emplace(std::move(file));
  written_ = written;
  if (!hash_) hash_.emplace();
}

void PartBody::adopt(platform::Sha256 hash, std::uint64_t written) {
  hash_.emplace(std::move(hash));
  written_ = written;
}

void PartBody::close_file() {
  create_pending_ = false;
  if (file_) {
    (void)file_->close();
    file_.reset();
  }
}

bool PartBody::create_pending_file() {
  create_pending_ = false;
  auto file = platform::File::create_new(path_);
  if (!file) {
    // Something is there after all, where nothing was seen or all was removed: it is ours.
    std::error_code ignored;
    fs::remove(path_, ignored);
    file = platform::File::create_new(path_);
  }
  if (!file) {
    fail_write(std::move(file.error()));
    return false;
  }
  file_.emplace(std::move(*file));
  return true;
}

}  // namespace nk
