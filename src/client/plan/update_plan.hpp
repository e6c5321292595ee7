#pragma once
// The plan stage of a run: the manifest and the client folder give the list of files to
// fetch, their sizes and what the run needs on the disk. Nothing is written here but the
// removal of partial files that no planned file will continue.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/chunks/chunk_index.hpp"
#include "client/check/entry_check.hpp"
#include "client/manifest/manifest.hpp"
#include "client/control/run_control.hpp"
#include "client/control/run_failure.hpp"
#include "core/result.hpp"

namespace nk {

class LocalChunking;

// One manifest entry whose path names a place in the client folder. Neither its normalized
// path nor its target is kept: both are made again from the manifest's path where needed
// (entry_target), since a client of a hundred thousand files would hold 10 MB of texts
// otherwise, and most entries need theirs once or twice.
struct PlanEntry {
  std::size_t index = 0;
  const ManifestFile* file = nullptr;
};

// The place of a path that resolve_entries (or the single-file install) accepted; either
// separator may stand in `relative`.
std::filesystem::path entry_target(std::string_view client_dir, std::string_view relative);

struct ResolvedEntries {
  std::vector<PlanEntry> entries;
  // The first entry whose path is refused; `entries` holds only the entries before it.
  std::optional<EntryFailure> failure;
};

// Every entry's target. Entries that name a target an earlier entry already names ("a.bin",
// "./a.bin", "a.bin/", "d\a.bin" beside "d/a.bin") are dropped: the first in manifest order wins.
ResolvedEntries resolve_entries(std::string_view client_dir, const ManifestDoc& manifest);

enum class PlanKind { MissingOnly, MissingAndChanged };

// Whether a run fetches the file of an entry: the one rule for it. `state` is Missing for a file
// the folder lacks, else what its check found; a run of absent files only takes every present
// file as it is (Ok). A file the folder lacks is fetched always, a present one only by a run
// that replaces changed files, when its content is another (Modified). InUse fetches nothing:
// such a file fails the run before the question comes up.
bool fetches_file(PlanKind kind, EntryState state);

// What the check of the present files found of each, in order, until the first file that
// cannot be read (then `failure`) or a stop request (then `stopped`).
struct ContentCheck {
  std::vector<EntryState> states;
  std::optional<EntryFailure> failure;
  bool stopped = false;
};
ContentCheck check_present_files(const std::filesystem::path& client_dir, std::span<const PlanEntry* const> present,
                                 RunControl& control, CheckMode mode = CheckMode::Full);

// A file of the client that the run leaves as it is and whose chunks are known without
// reading it: the kept index of the content the quick-check memory vouches it holds. A delta
// update may copy chunks from it.
struct ChunkSource {
  std::filesystem::path path;
  ChunkIndex chunks;
};
using ChunkSources = std::vector<ChunkSource>;

struct PlannedFile {
  std::size_t index = 0;
  std::string relative;
  // The client folder's text, one for all of a run's files: the target is joined from it.
  std::shared_ptr<const std::string> folder;
  std::filesystem::path target_path() const { return entry_target(*folder, relative); }
  ManifestDigest sha256;
  std::optional<std::uint64_t> size;
  bool executable = false;
  std::uint64_t replaced_bytes = 0;  // the present target's size
  // What its backup takes on disk: nothing when the old file is kept under a second name, its
  // size when it has other names already and must be copied.
  std::uint64_t backup_bytes = 0;
  std::shared_ptr<const std::string> chunks;  // the new content's chunk index, for a delta update
  // The present file's chunks, known from a kept index of what the quick-check memory says it
  // holds, or being cut already when its size said early that it would change.
  std::shared_ptr<LocalChunking> local_chunks;
  // Other files a delta update may take chunks from; shared by the run's files.
  std::shared_ptr<const ChunkSources> other_sources;

  // Such a file was not read for its digest by the plan: it is changed unless the manifest's
  // size (or the memory) is wrong. A chunk index that matches the manifest proves it is;
  // without one the digest is read before the file is fetched.
  bool digest_unread() const { return local_chunks != nullptr; }
  // The new content has an index and a size that a delta update serves: it may be built from
  // local chunks, of this file or of others.
  bool delta_target() const { return chunks && delta_possible(true, size, size.value_or(0)); }
};

struct UpdatePlan {
  std::vector<PlannedFile> work;
  std::optional<EntryFailure> failure;
  std::uint64_t bytes_total = 0;
};

// Ends early only when stopped. `mode` decides how present files are checked for changes.
Stoppable<UpdatePlan> plan_update(const std::filesystem::path& client_dir, std::string_view client_dir_text,
                               const ManifestDoc& manifest, PlanKind kind, RunControl& control,
                               CheckMode mode = CheckMode::Full);

struct HeldParts;

// Removes the partial files `held` in `temp_folder` that no file of `work` continues.
void remove_stale_parts(const std::filesystem::path& temp_folder, const HeldParts& held,
                        std::span<const PlannedFile> work);

// Fails, before anything is fetched, when the work does not fit on the client folder's file
// system: new files, backups of replaced files, minus what partial files already hold.
Status check_disk_space(const std::filesystem::path& client_dir, const HeldParts& held,
                        std::span<const PlannedFile> work);
std::string disk_space_text(std::uint64_t needed, std::uint64_t available);

// The text a run answers for `failure` of its `work` (in manifest order): a digest mismatch
// names the file it was found in; any other failure's text is passed on unchanged.
std::string entry_failure_text(const EntryFailure& failure, std::span<const PlannedFile> work);

}  // namespace nk
