/*
 * Tries to rebuild a changed file from the player's copy and a few downloaded ranges, leaving the
 * result in the part file. try_delta_update runs strictly in sequence: fetch the chunk index, get
 * the local chunks, plan, fetch every range into a temporary file, then assemble and compare the
 * digest. Most obstacles give WholeFile, so that the caller can download the file in full, while a
 * stopped run comes back as an error. TempFiles clears up on every way out once the temporary
 * paths are settled.
 */
#include "client/delta_update.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "client/chunk_index.hpp"
#include "client/delta_plan.hpp"
#include "client/downloader.hpp"
#include "client/local_chunking.hpp"
#include "client/manifest_paths.hpp"
#include "client/part_file.hpp"
#include "client/part_writer.hpp"
#include "client/verifier.hpp"
#include "platform/file.hpp"
#include "platform/http_session.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

struct TempFiles {
  fs::path fetched;
  fs::path part;
  bool keep_part = false;
  // Uses the error_code overloads because a destructor must not throw; a file that was never
  // created is no problem either.
  ~TempFiles() {
    std::error_code ignored;
    fs::remove(fetched, ignored);
    if (!keep_part) fs::remove(part, ignored);
  }
};

// The index, or nothing when it cannot be had or is not the index of this file's content.
std::optional<ChunkIndex> fetch_index(const PlannedFile& file, std::string_view patch_base_url,
                                      const http::Options& options) {
  if (!file.chunks || !check_manifest_path(*file.chunks)) return std::nullopt;
  std::string body;
  http::Receiver receiver;
  receiver.on_body = [&](std::string_view bytes) -> Status {
    // Checked before appending, so a server that keeps sending cannot grow the body beyond the
    // limit.
    if (body.size() + bytes.size() > kChunkIndexLimit) return fail("chunk index too large");
    body.append(bytes);
    return {};
  };
  auto head = http::get(file_address(patch_base_url, *file.chunks), options, receiver);
  if (!head || head->status != 200) return std::nullopt;
  auto index = decode_chunk_index(body);
  // The size is compared only when the plan knows it; the digest below is compared in either case.
  if (!index || (file.size && *file.size != index->file_size)) return std::nullopt;
  if (!digest_matches(to_hex(index->file_digest), file.sha256)) return std::nullopt;
  return std::move(*index);
}

// Fetches the plan's ranges, one after another over one session, into `into`. False when the
// server does not answer a range with exactly that range.
Result<bool> fetch_ranges(const DeltaPlan& plan, const std::string& url, const http::Options& options,
                          platform::File& into, RunControl& control) {
  // False means that the ranges cannot be used and the whole file should be tried; an error means
  // a stop or a request that could not be started.
  http::Session session(options);
  for (const ByteRange& range : plan.fetch) {
    std::uint64_t received = 0;
    bool usable = true;
    http::Receiver receiver;
    receiver.on_head = [&](const http::ResponseHead& head) -> Result<http::BodyAction> {
      // A 200 is the whole file: this server ignores ranges.
      usable = head.status == 206 && head.range_start == range.offset;
      return usable ? http::BodyAction::Read : http::BodyAction::Skip;
    };
    receiver.on_body = [&](std::string_view bytes) -> Status {
      // Counted before writing, so surplus bytes never reach the file. Ranges are appended one
      // after another, which is the layout assemble_delta reads.
      received += bytes.size();
      if (received > range.length) return fail("range longer than asked for");
      return into.write_all(bytes);
    };
    // The end of an HTTP range is inclusive: offset 4096 and length 1000 give 4096-5095.
    const std::string header =
        "Range: bytes=" + std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
    NK_TRY(session.start(1, {url, {header}, std::nullopt}, receiver));
    std::optional<http::Finished> done;
    while (!done) {
      if (control.cancelled()) {
        // The receiver's callbacks refer to variables of this loop, which go before the session
        // does, so the transfer must end first.
        session.abort(1);
        return fail(std::string(kRunStopped));
      }
      // Waits in short rounds so that the stop is checked again between them.
      auto finished = session.run(std::chrono::milliseconds(100));
      if (!finished.empty()) done = std::move(finished.front());
    }
    if (!done->result || !usable || received != range.length) return false;
  }
  return true;
}

}  // namespace

Result<DeltaOutcome> try_delta_update(const PlannedFile& file, std::string_view patch_base_url,
                                      const fs::path& part, const http::Options& options, RunControl& control) {
  if (!file.chunks || file.replaced_bytes == 0) return DeltaOutcome::WholeFile;
  const auto index = fetch_index(file, patch_base_url, options);
  if (!index) {
    // The plan may have begun cutting the old file already; without an index its result is of no
    // use here.
    if (file.local_chunks) file.local_chunks->abandon();
    return DeltaOutcome::WholeFile;
  }
  if (control.cancelled()) return fail(std::string(kRunStopped));
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of one thread.
  auto local = file.local_chunks
                   ? file.local_chunks->result(control)
                   : chunk_file_in_parallel(file.target, std::max(1u, std::thread::hardware_concurrency()),
                                            [&control] { return control.cancelled(); });
  // Asked before looking at `local`, so a cutting that ended because of the stop is not taken for
  // a reason to download the whole file.
  if (control.cancelled()) return fail(std::string(kRunStopped));
  if (!local) return DeltaOutcome::WholeFile;
  const DeltaPlan plan = plan_delta(*index, local->chunks);
  if (!plan.worth_it()) return DeltaOutcome::WholeFile;

  // Declared before the files and the writer below, so it is destroyed after them and removes the
  // paths last.
  TempFiles temp{fs::path(part.string() + ".delta"), part};
  std::error_code ignored;
  fs::remove(temp.fetched, ignored);
  fs::remove(part, ignored);
  fs::remove(part_record_path(part), ignored);
  auto fetched = platform::File::create_new(temp.fetched);
  if (!fetched) return DeltaOutcome::WholeFile;
  auto got = fetch_ranges(plan, file_address(patch_base_url, file.relative), options, *fetched, control);
  if (!got) return fail(got.error());
  // Closed before it is opened again for reading; a failing close counts as an incomplete file.
  if (!*got || !fetched->close()) return DeltaOutcome::WholeFile;

  auto old_file = platform::File::open_read(file.target);
  auto fetched_read = platform::File::open_read(temp.fetched);
  if (!old_file || !fetched_read) return DeltaOutcome::WholeFile;
  // The new file is hashed and written on a thread of its own while this one reads the pieces.
  PartWriter writer(8, {});
  PartFile out(part, writer);
  if (!out.start_fresh()) return DeltaOutcome::WholeFile;
  // No `ready` is passed, because fetch_ranges has already brought in every range.
  const Status assembled =
      assemble_delta(plan, *old_file, *fetched_read, [&](std::string_view bytes) { return out.append(bytes); });
  // Closing comes before the digest is asked for, and also after a failed assembly, since the loop
  // below waits for the writer to report the file closed.
  out.close(0);
  // The one file handed to this writer: whatever closes is it.
  while (writer.take_closed(std::chrono::seconds(1)).empty()) continue;
  const auto digest = out.digest();
  if (!assembled || !digest) {
    out.discard();
    return DeltaOutcome::WholeFile;
  }
  // The part file is removed here too, as keep_part is still false.
  if (!digest_matches(*digest, file.sha256)) return DeltaOutcome::Mismatch;
  if (file.executable && !add_execute_bits(part)) return DeltaOutcome::WholeFile;
  // Set only after the last step that can fail, so each earlier return drops the part file.
  temp.keep_part = true;
  return DeltaOutcome::Assembled;
}

}  // namespace nk
