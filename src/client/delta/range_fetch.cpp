/*
 * Downloads a list of byte ranges of one URL into one file, where they lie back to back, and tells
 * a reader how far it may read. Requests begin with the first ready_at or pump; both start what
 * the parallel limit allows and drive the session, and finished then decides whether a piece is
 * complete, tried again or fatal. The `received` count links the steps: on_body raises it, start
 * resumes from it and ready_at answers from it. A fatal cause goes into unusable_, which stops new
 * requests for all pieces.
 */
#include "client/delta/range_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "core/http_status.hpp"

namespace nk {

// Keeps `into` and `options` by reference, so both must outlive the fetcher.
RangeFetcher::RangeFetcher(std::string url, std::span<const ByteRange> ranges, platform::File& into,
                           const TransferOptions& options, std::uint64_t max_bytes_per_second)
    : url_(std::move(url)), into_(into), options_(options), max_bytes_per_second_(max_bytes_per_second),
      session_(options.files, max_bytes_per_second) {
  // Never resized from here on: the receivers refer to their piece.
  pieces_.resize(ranges.size());
  // Places are running sums of the lengths: ranges of 300 and 200 bytes get places 0 and 300,
  // whatever their offsets in the published file.
  std::uint64_t place = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    Piece& piece = pieces_[i];
    piece.range = ranges[i];
    piece.place = place;
    place += ranges[i].length;
    piece.receiver.on_head = [this, &piece](const platform::http::ResponseHead& head) { return on_head(piece, head); };
    piece.receiver.on_body = [this, &piece](std::string_view bytes) { return on_body(piece, bytes); };
  }
}

Result<std::uint64_t> RangeFetcher::ready_at(std::uint64_t offset, const RunControl& control) {
  // Finds the last piece that starts at or before `offset`. With pieces of 100 and 50 bytes,
  // offset 120 falls 20 bytes into the second; once 30 of its bytes have arrived the answer is 10.
  // Offset 150 lies past the end and gives 0.
  const auto after = std::ranges::upper_bound(pieces_, offset, {}, &Piece::place);
  if (after == pieces_.begin()) return std::uint64_t{0};
  const Piece& piece = *std::prev(after);
  const std::uint64_t into_piece = offset - piece.place;
  if (into_piece >= piece.range.length) return std::uint64_t{0};
  for (;;) {
    // Comes before the checks for failure and stop, so bytes already in place are still handed out
    // after either.
    if (piece.received > into_piece) return piece.received - into_piece;
    if (unusable_) return fail(*unusable_);
    if (control.cancelled()) return fail(std::string(kRunStopped));
    start_more();
    if (session_.running() > 0) {
      drive(std::chrono::milliseconds(100));
      continue;
    }
    // Nothing in flight: only retries that are not due yet.
    auto nearest = Clock::now() + std::chrono::milliseconds(100);
    // The 100 ms set above is the upper bound, so a stop is noticed soon even when the next retry
    // is far off.
    for (std::size_t number : retries_) nearest = std::min(nearest, pieces_[number].not_before);
    std::this_thread::sleep_until(nearest);
  }
}

void RangeFetcher::pump() {
  // The cause is not reported here; ready_at returns it once the reader needs bytes that are not
  // there.
  if (unusable_) return;
  start_more();
  if (session_.running() > 0) drive(std::chrono::milliseconds(0));
}

void RangeFetcher::start_more() {
  // At least one, since a limit of zero would start nothing and leave ready_at waiting.
  const std::size_t limit = std::max<std::size_t>(options_.parallel, 1);
  while (session_.running() < limit && !unusable_) {
    // A due retry comes before the next piece: the assembly waits for the earliest ones.
    const auto now = Clock::now();
    auto due = std::ranges::min_element(retries_);
    if (due != retries_.end() && pieces_[*due].not_before <= now) {
      const std::size_t number = *due;
      retries_.erase(due);
      start(number);
    } else if (next_ < pieces_.size()) {
      start(next_++);
    } else {
      return;
    }
  }
}

void RangeFetcher::start(std::size_t number) {
  Piece& piece = pieces_[number];
  // Resumes after the bytes already written, and the last position is inclusive: offset 1000,
  // length 500 and 200 received ask for 1200-1499, which is 300 bytes.
  const std::uint64_t first = piece.range.offset + piece.received;
  const std::uint64_t last = piece.range.offset + piece.range.length - 1;
  const platform::http::Request request{url_, {fmt::format("Range: bytes={}-{}", first, last)},
                              options_.body_time_limit(last + 1 - first, max_bytes_per_second_)};
  piece.retries.started(piece.received);
  // Both describe a single attempt; left over from the one before, they would sway the verdict in
  // finished.
  piece.transient_status = false;
  piece.retry_after.reset();
  if (auto started = session_.start(number, request, piece.receiver); !started) unusable_ = started.error();
}

void RangeFetcher::drive(std::chrono::milliseconds wait) {
  for (const platform::http::Finished& done : session_.run(wait)) finished(done);
}

Result<platform::http::BodyAction> RangeFetcher::on_head(Piece& piece, const platform::http::ResponseHead& head) {
  if (is_transient_status(head.status)) {
    // Marks the piece so that finished tries it again, although the head itself is answered with a
    // failure.
    piece.transient_status = true;
    piece.retry_after = head.retry_after;
    return fail(status_text(head.status));
  }
  // A 200 is the whole file: this server ignores ranges. Any other answer is not the bytes asked for.
  if (head.status != 206 || head.range_start != piece.range.offset + piece.received) {
    unusable_ = status_text(head.status);
    return fail(*unusable_);
  }
  return platform::http::BodyAction::Read;
}

Status RangeFetcher::on_body(Piece& piece, std::string_view bytes) {
  // Checked before writing, because the next piece begins right behind this one and an overrun
  // would overwrite its bytes.
  if (piece.received + bytes.size() > piece.range.length) {
    unusable_ = "range longer than asked for";
    return fail(*unusable_);
  }
  NK_TRY(into_.write_all_at(piece.place + piece.received, bytes));
  // Raised only after the write succeeded, as ready_at promises the reader everything counted
  // here.
  piece.received += bytes.size();
  return {};
}

void RangeFetcher::finished(const platform::http::Finished& done) {
  Piece& piece = pieces_[done.id];
  if (unusable_) return;
  const bool moved_on = piece.retries.moved_on(piece.received);
  RetryVerdict verdict;
  if (done.result) {
    if (piece.received == piece.range.length) return;
    // Fewer bytes than asked for in a complete answer: go on for the rest if it gave any.
    if (!moved_on) {
      unusable_ = "range shorter than asked for";
      return;
    }
    verdict = piece.retries.after_short_answer(options_);
  } else if (!done.transient && !piece.transient_status) {
    unusable_ = done.result.error();
    return;
  } else {
    verdict = piece.retries.after_transient(moved_on, options_, piece.retry_after);
  }
  switch (verdict.next) {
    case RetryNext::Retry:
      // Only queued here; start_more sends it again once the pause is over.
      piece.not_before = Clock::now() + verdict.pause;
      retries_.push_back(done.id);
      return;
    case RetryNext::GiveUp: unusable_ = done.result ? "range shorter than asked for" : done.result.error(); return;
    case RetryNext::TooSlow: unusable_ = "ranges answered too slowly"; return;
  }
}

}  // namespace nk
