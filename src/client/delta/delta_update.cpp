#include "client/delta/delta_update.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "client/chunks/chunk_index.hpp"
#include "client/delta/chunk_index_fetch.hpp"
#include "client/delta/delta_plan.hpp"
#include "client/folder/own_names.hpp"
#include "client/transfer/file_address.hpp"
#include "client/chunks/kept_chunk_indexes.hpp"
#include "client/chunks/local_chunking.hpp"
#include "client/folder/manifest_paths.hpp"
#include "client/transfer/part_file.hpp"
#include "client/transfer/part_writer.hpp"
#include "client/delta/range_fetch.hpp"
#include "platform/file.hpp"
#include "platform/http_session.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

struct TempFiles {
  fs::path fetched;
  fs::path part;
  bool keep_part = false;
  ~TempFiles() {
    std::error_code ignored;
    fs::remove(fetched, ignored);
    if (!keep_part) fs::remove(part, ignored);
  }
};

DeltaAnswer whole_file(WholeFileReason why) { return {DeltaOutcome::WholeFile, why}; }

}  // namespace

std::optional<WholeFileReason> delta_refusal(const PlannedFile& file) {
  const auto own = own_delta_refusal(file.chunks != nullptr, file.size, file.replaced_bytes);
  if (!own) return std::nullopt;
  const bool others = file.other_sources && !file.other_sources->empty();
  if (others && file.delta_target()) return std::nullopt;
  return own;
}

namespace {

// The chunks a delta may copy from, in order of preference: the player's copy of the file, then
// the other files whose chunks are known.
struct DeltaSources {
  std::optional<ChunkIndex> own;
  const ChunkSources* others = nullptr;
  std::vector<fs::path> paths;  // of each source, the own copy first

  std::vector<std::span<const ChunkRef>> chunk_lists() const {
    std::vector<std::span<const ChunkRef>> out;
    if (own) out.emplace_back(own->chunks);
    if (others) {
      for (const ChunkSource& other : *others) out.emplace_back(other.chunks.chunks);
    }
    return out;
  }
};

// The new content's chunk index, kept for the next update whichever way the content arrives;
// none when it cannot be had.
Stoppable<std::optional<ChunkIndex>> new_chunk_index(const PlannedFile& file, const InstallTarget& where,
                                                     const TransferOptions& options, RunControl& control) {
  platform::http::Options index_options = options.files;
  index_options.stop = [&control] { return control.cancelled(); };
  auto index = fetch_chunk_index(file, where.patch_base_url, index_options);
  if (control.cancelled()) return run_stopped();
  if (!index) {
    if (file.local_chunks) file.local_chunks->abandon();
    return std::optional<ChunkIndex>();
  }
  keep_chunk_index(*index, file.sha256.text());
  if (control.cancelled()) return run_stopped();
  return index;
}

// The player's copy is cut into chunks (or its cutting, begun by the plan, is waited for) when
// it may serve; none when its chunks cannot be known.
Stoppable<std::optional<DeltaSources>> delta_sources(const PlannedFile& file, RunControl& control) {
  DeltaSources out;
  if (!own_delta_refusal(file.chunks != nullptr, file.size, file.replaced_bytes)) {
    auto local = file.local_chunks
                     ? file.local_chunks->result(control)
                     : chunk_file_in_parallel(file.target_path(), std::max(1u, std::thread::hardware_concurrency()),
                                              [&control] { return control.cancelled(); });
    if (control.cancelled()) return run_stopped();
    if (!local) return std::optional<DeltaSources>();
    out.own = std::move(*local);
    out.paths.push_back(file.target_path());
  }
  if (file.other_sources) {
    out.others = file.other_sources.get();
    for (const ChunkSource& other : *file.other_sources) out.paths.push_back(other.path);
  }
  return std::optional<DeltaSources>(std::move(out));
}

// The files an assembly reads: the ranges fetched (written, then read back) and the sources the
// plan copies from (only those are opened).
struct AssemblyInputs {
  platform::File fetched;
  platform::File fetched_read;
  std::vector<std::optional<platform::File>> opened;
  std::vector<platform::File*> sources;
};

std::optional<AssemblyInputs> open_inputs(const TempFiles& temp, const DeltaPlan& plan,
                                          std::span<const fs::path> source_paths) {
  auto fetched = platform::File::create_new(temp.fetched);
  if (!fetched) return std::nullopt;
  auto fetched_read = platform::File::open_read(temp.fetched);
  if (!fetched_read) return std::nullopt;
  AssemblyInputs out{std::move(*fetched), std::move(*fetched_read), {}, {}};
  out.opened.resize(source_paths.size());
  out.sources.assign(source_paths.size(), nullptr);
  for (std::size_t i = 0; i < source_paths.size(); ++i) {
    if (!plan.sources_used[i]) continue;
    auto source = platform::File::open_read(source_paths[i]);
    if (!source) return std::nullopt;
    out.opened[i].emplace(std::move(*source));
    out.sources[i] = &*out.opened[i];
  }
  return out;
}

// The part file of an assembly with the writer that hashes and writes it: the part is done
// with before its writer goes, which this type says in its destructor.
class AssemblyPart {
 public:
  explicit AssemblyPart(const fs::path& path) : writer_(32, {}), part_(std::in_place, path, writer_) {}
  ~AssemblyPart() { part_.reset(); }
  AssemblyPart(const AssemblyPart&) = delete;
  AssemblyPart& operator=(const AssemblyPart&) = delete;

  PartFile& part() { return *part_; }
  // Ends the body and waits for its digest.
  Result<platform::Sha256Digest> close() {
    part_->close(0);
    // The one file handed to this writer: whatever closes is it.
    while (writer_.take_closed(std::chrono::seconds(1)).empty()) continue;
    return part_->digest();
  }

 private:
  PartWriter writer_;
  std::optional<PartFile> part_;
};

}  // namespace

Stoppable<DeltaAnswer> try_delta_update(const PlannedFile& file, const InstallTarget& where,
                                     const TransferOptions& options, RunControl& control,
                                     const std::function<void(std::uint64_t)>& assembled) {
  if (const auto refused = delta_refusal(file)) return whole_file(*refused);
  auto index = new_chunk_index(file, where, options, control);
  if (!index) return run_stopped();
  if (!*index) return whole_file(WholeFileReason::IndexUnusable);
  auto sources = delta_sources(file, control);
  if (!sources) return run_stopped();
  if (!*sources) return whole_file(WholeFileReason::LocalChunksUnknown);
  const DeltaPlan plan = plan_delta(**index, (*sources)->chunk_lists());
  if (!plan.worth_it()) return whole_file(WholeFileReason::NotWorthIt);

  const fs::path part = where.temp_folder / part_file_name(file.relative);
  TempFiles temp{fs::path(part.string() + ".delta"), part};
  std::error_code ignored;
  fs::remove(temp.fetched, ignored);
  fs::remove(part, ignored);
  fs::remove(part_record_path(part), ignored);
  auto inputs = open_inputs(temp, plan, (*sources)->paths);
  if (!inputs) return whole_file(WholeFileReason::LocalFileUnreadable);

  // The ranges arrive while the file is assembled: the copying from the old file overlaps the
  // waiting for the network, and the new file is hashed and written on a thread of its own.
  RangeFetcher ranges(file_address(where.patch_base_url, file.relative), plan.fetch, inputs->fetched, options,
                      where.max_bytes_per_second);
  AssemblyPart out(part);
  if (!out.part().start_fresh()) return whole_file(WholeFileReason::LocalFileUnreadable);
  const Status built = assemble_delta(
      plan, inputs->sources, inputs->fetched_read,
      [&](std::string_view bytes) -> Status {
        if (control.cancelled()) return fail(std::string(kRunStopped));
        ranges.pump();
        NK_TRY(out.part().append(bytes));
        if (assembled) assembled(bytes.size());
        return {};
      },
      [&](std::uint64_t offset) { return ranges.ready_at(offset, control); });
  const auto digest = out.close();
  if (!built || !digest) {
    out.part().discard();
    // An assembly that ends while the run is being stopped ended because of it.
    if (!built && control.cancelled()) return run_stopped();
    return whole_file(WholeFileReason::RangesFailed);
  }
  const std::optional<ChunkIndex>& own = (*sources)->own;
  const bool own_known = own && file.local_chunks && file.local_chunks->known();
  const bool others_used = std::find(plan.sources_used.begin() + (own ? 1 : 0), plan.sources_used.end(), true) !=
                           plan.sources_used.end();
  if (!file.sha256.matches(*digest)) {
    // Kept chunks may no longer be their file's (changed without its status showing it): the
    // whole file decides then, not this assembly.
    if (own_known || others_used) return whole_file(WholeFileReason::KeptChunksStale);
    return DeltaAnswer{DeltaOutcome::Mismatch};
  }
  if (file.executable && !add_execute_bits(part)) return whole_file(WholeFileReason::ExecuteBits);
  if (own_known) drop_chunk_index(platform::to_hex(own->file_digest));
  temp.keep_part = true;
  return DeltaAnswer{DeltaOutcome::Assembled};
}

}  // namespace nk
