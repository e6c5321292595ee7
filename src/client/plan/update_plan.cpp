#include "client/plan/update_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "client/chunks/chunk_index.hpp"
#include "client/folder/folder_exists.hpp"
#include "client/folder/own_names.hpp"
#include "client/check/entry_check.hpp"
#include "client/folder/first_entries.hpp"
#include "client/chunks/kept_chunk_indexes.hpp"
#include "client/chunks/local_chunking.hpp"
#include "client/folder/manifest_paths.hpp"
#include "client/manifest/manifest_digest.hpp"
#include "client/check/quick_check_memory.hpp"
#include "client/plan/held_parts.hpp"
#include "platform/files.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

bool fetches_file(PlanKind kind, EntryState state) {
  switch (state) {
    case EntryState::Missing: return true;
    case EntryState::Modified: return kind == PlanKind::MissingAndChanged;
    case EntryState::Ok:
    case EntryState::InUse: return false;
  }
  return false;
}

fs::path entry_target(std::string_view client_dir, std::string_view relative) {
  // Accepted by the plan already: the join is not a second decision.
  return platform::fs_path(append_path_components(client_dir, relative));
}

ResolvedEntries resolve_entries(std::string_view client_dir, const ManifestDoc& manifest) {
  ResolvedEntries out;
  out.entries.reserve(manifest.files.size());
  SameFileEntries same_file([&](std::size_t i) -> std::string_view { return manifest.files[i].path; });
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const ManifestFile& file = manifest.files[i];
    auto target = join_manifest_path(client_dir, file.path);
    if (!target) {
      out.failure = EntryFailure{i, std::move(target.error()), false};
      break;
    }
    auto claimed = same_file.claim(file.path, i);
    if (!claimed) {
      out.failure = EntryFailure{i, std::move(claimed.error()), false};
      break;
    }
    if (claimed->first != i) continue;
    out.entries.push_back({i, &file});
  }
  return out;
}

// The digest of the content that the quick-check memory still vouches a present file holds.
std::optional<platform::Sha256Digest> vouched_digest(const QuickCheckMemory& memory, const PlanEntry& entry,
                                           const fs::path& target) {
  const auto key = manifest_file_key(entry.file->path);
  if (!key) return std::nullopt;
  auto remembered = memory.find(*key);
  const auto status = platform::file_status(target);
  if (!remembered || !status || !may_trust(*remembered, *status)) return std::nullopt;
  return remembered->sha256;
}

// The chunks of a present file that the quick-check memory vouches for as another content than
// the entry's, when that content's index was kept: the file is known to have changed and what
// it holds, with nothing read.
std::optional<ChunkIndex> remembered_chunks(const QuickCheckMemory& memory, const PlanEntry& entry,
                                            const fs::path& target, std::uint64_t size) {
  const auto digest = vouched_digest(memory, entry, target);
  if (!digest || entry.file->sha256.matches(*digest)) return std::nullopt;
  return kept_chunk_index(platform::to_hex(*digest), size);
}

// Present chunked files that the run leaves alone and whose chunks are known from a kept index,
// in manifest order. Their chunk lists stay in memory for the whole run, beside those of the
// file being rebuilt: at most kMostOtherChunks of them (8 GiB of files at the average chunk
// size, about 10 MiB of memory with the lookup table).
std::shared_ptr<const ChunkSources> unchanged_chunk_sources(std::span<const PlanEntry> entries,
                                                            const std::vector<bool>& is_present,
                                                            std::span<const PlannedFile> work,
                                                            std::optional<QuickCheckMemory>& memory,
                                                            std::string_view client_dir_text) {
  auto sources = std::make_shared<ChunkSources>();
  std::set<std::size_t> replaced;
  for (const PlannedFile& file : work) replaced.insert(file.index);
  constexpr std::size_t kMostOtherChunks = std::size_t{1} << 17;
  std::size_t chunks = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PlanEntry& entry = entries[i];
    if (!is_present[i] || !entry.file->chunks || replaced.contains(entry.index)) continue;
    const fs::path target = entry_target(client_dir_text, entry.file->path);
    const std::uint64_t size = file_size_or_zero(target);
    if (size == 0 || size > kLargestDeltaFile) continue;
    if (!memory) memory.emplace(client_dir_text);
    const auto digest = vouched_digest(*memory, entry, target);
    if (!digest) continue;
    auto index = kept_chunk_index(platform::to_hex(*digest), size);
    if (!index || index->chunks.size() > kMostOtherChunks - chunks) continue;
    chunks += index->chunks.size();
    sources->push_back({target, std::move(*index)});
  }
  return sources;
}

ContentCheck check_present_files(const fs::path& client_dir, std::span<const PlanEntry* const> present,
                                 RunControl& control, CheckMode mode) {
  ContentCheck out;
  // The files are read on every core, largest first, with FIFOs and devices never opened.
  std::vector<const ManifestFile*> files;
  files.reserve(present.size());
  for (const PlanEntry* entry : present) files.push_back(entry->file);
  const std::string folder = platform::path_text(client_dir);
  auto checked = check_entries(folder, std::span<const ManifestFile* const>(files), mode, control);
  if (!checked) {
    out.stopped = true;
    return out;
  }
  // Entries after an unreadable file are not looked at: the entries before it are still
  // installed, and the failure names the entry the check found failing.
  const std::size_t answered = checked->failure ? checked->failure->index : checked->entries.size();
  out.states.reserve(answered);
  for (std::size_t i = 0; i < answered; ++i) {
    const EntryCheck& check = checked->entries[i];
    // A file another program holds cannot be replaced either: that entry is the run's
    // failure, and the entries after it are left as for any failure.
    if (check.state == EntryState::InUse) {
      out.failure = EntryFailure{present[i]->index, checked->in_use.at(check.decided_by), false};
      return out;
    }
    out.states.push_back(check.state);
  }
  if (checked->failure) out.failure = EntryFailure{present[answered]->index, std::move(checked->failure->text), false};
  return out;
}

namespace {

// Which resolved entries have a file in the client folder; with their entries those whose
// content a repair looks at.
struct Presence {
  std::vector<bool> is_present;  // by resolved entry
  // Pointers into the resolved entries, not copies: a client of many files would hold each
  // target twice.
  std::vector<const PlanEntry*> to_compare;
};

Presence find_present(std::span<const PlanEntry> entries, std::string_view client_dir_text, PlanKind kind) {
  Presence out;
  out.is_present.reserve(entries.size());
  for (const PlanEntry& entry : entries) {
    const bool exists = attributes_readable(entry_target(client_dir_text, entry.file->path));
    out.is_present.push_back(exists);
    if (exists && kind == PlanKind::MissingAndChanged) out.to_compare.push_back(&entry);
  }
  return out;
}

// A file with a chunk index that will change is not read for its digest: the delta update
// needs its chunks, and the index proves the change (or, when it cannot, the digest is read
// then). Its chunks are known from the index kept for what the quick-check memory says it
// holds, or else, when its size already says it changed, it is cut into chunks at once.
struct ChunkedChanges {
  std::vector<bool> unread;  // by compared entry: changed, known without reading its digest
  std::vector<const PlanEntry*> to_read;
  std::map<std::size_t, std::shared_ptr<LocalChunking>> early_chunks;  // by manifest index
};

ChunkedChanges sort_out_chunked(std::span<const PlanEntry* const> compared, std::string_view client_dir_text,
                                std::optional<QuickCheckMemory>& memory) {
  ChunkedChanges out;
  std::shared_ptr<LocalChunking> last_early;
  for (const PlanEntry* compared_entry : compared) {
    const PlanEntry& entry = *compared_entry;
    const fs::path target = entry.file->chunks ? entry_target(client_dir_text, entry.file->path) : fs::path();
    const std::uint64_t size = entry.file->chunks ? file_size_or_zero(target) : 0;
    const bool chunked = delta_possible(entry.file->chunks != nullptr, entry.file->size, size);
    if (chunked) {
      if (!memory) memory.emplace(client_dir_text);
      if (auto known = remembered_chunks(*memory, entry, target, size)) {
        out.unread.push_back(true);
        out.early_chunks.emplace(entry.index, std::make_shared<LocalChunking>(std::move(*known)));
        continue;
      }
    }
    const bool early = chunked && size != *entry.file->size;
    out.unread.push_back(early);
    if (early) {
      last_early = std::make_shared<LocalChunking>(target, last_early);
      out.early_chunks.emplace(entry.index, last_early);
    } else {
      out.to_read.push_back(&entry);
    }
  }
  return out;
}

// What is known of each compared entry's content: changed when known unread, else what the read
// of its digest found; the states end at the first file that failed the check.
std::vector<EntryState> compared_states(const ChunkedChanges& chunked, const ContentCheck& checked) {
  std::vector<EntryState> states;
  for (std::size_t i = 0, read = 0; i < chunked.unread.size(); ++i) {
    if (chunked.unread[i]) {
      states.push_back(EntryState::Modified);
    } else if (read < checked.states.size()) {
      states.push_back(checked.states[read++]);
    } else {
      break;  // after the failure
    }
  }
  return states;
}

PlannedFile planned_file(const PlanEntry& entry, bool present, const std::shared_ptr<const std::string>& folder,
                         const ChunkedChanges& chunked) {
  PlannedFile file;
  file.index = entry.index;
  file.relative = normalize_manifest_path(entry.file->path);
  file.folder = folder;
  file.sha256 = entry.file->sha256;
  file.size = entry.file->size;
  file.executable = entry.file->executable;
  file.chunks = entry.file->chunks;
  if (const auto early = chunked.early_chunks.find(entry.index); early != chunked.early_chunks.end()) {
    file.local_chunks = early->second;
  }
  if (present) {
    const fs::path target = file.target_path();
    file.replaced_bytes = file_size_or_zero(target);
    std::error_code ec;
    const auto names = fs::hard_link_count(target, ec);
    if (ec || names != 1) file.backup_bytes = file.replaced_bytes;
  }
  return file;
}

}  // namespace

Stoppable<UpdatePlan> plan_update(const fs::path& client_dir, std::string_view client_dir_text,
                               const ManifestDoc& manifest, PlanKind kind, RunControl& control, CheckMode mode) {
  RunProgress progress;
  progress.phase = RunPhase::Checking;
  progress.files_total = manifest.files.size();
  control.report(progress);

  ResolvedEntries resolved = resolve_entries(client_dir_text, manifest);
  UpdatePlan plan;
  plan.failure = std::move(resolved.failure);
  const Presence presence = find_present(resolved.entries, client_dir_text, kind);
  std::optional<QuickCheckMemory> memory;
  const ChunkedChanges chunked = sort_out_chunked(presence.to_compare, client_dir_text, memory);
  ContentCheck checked;
  if (!chunked.to_read.empty()) {
    checked = check_present_files(client_dir, chunked.to_read, control, mode);
    if (checked.stopped) return run_stopped();
    // Entries after an unreadable file are not looked at.
    if (checked.failure) plan.failure = std::move(checked.failure);
  }
  const std::vector<EntryState> states = compared_states(chunked, checked);

  const auto folder = std::make_shared<const std::string>(client_dir_text);
  std::size_t compared = 0;
  plan.work.reserve(resolved.entries.size());  // pages never filled cost no memory
  for (std::size_t i = 0; i < resolved.entries.size(); ++i) {
    const PlanEntry& entry = resolved.entries[i];
    if (plan.failure && entry.index >= plan.failure->index) break;
    const bool present = presence.is_present[i];
    EntryState state = EntryState::Missing;
    if (present) state = kind == PlanKind::MissingAndChanged ? states[compared++] : EntryState::Ok;
    if (!fetches_file(kind, state)) continue;
    PlannedFile file = planned_file(entry, present, folder, chunked);
    plan.bytes_total += file.size.value_or(0);
    plan.work.push_back(std::move(file));
  }
  if (std::ranges::any_of(plan.work, &PlannedFile::delta_target)) {
    auto sources = unchanged_chunk_sources(resolved.entries, presence.is_present, plan.work, memory, client_dir_text);
    if (!sources->empty()) {
      for (PlannedFile& file : plan.work) {
        if (file.chunks) file.other_sources = sources;
      }
    }
  }
  progress.files_done = progress.files_total;
  control.report(progress);
  return plan;
}

void remove_stale_parts(const fs::path& temp_folder, const HeldParts& held, std::span<const PlannedFile> work) {
  std::set<std::string, std::less<>> wanted;
  for (const PlannedFile& file : work) {
    const std::string name = part_file_name(file.relative);
    wanted.insert(name);
    wanted.insert(name + ".meta");
  }
  for (const std::string& name : held.part_names) {
    if (wanted.contains(name)) continue;
    std::error_code ignored;
    fs::remove(temp_folder / name, ignored);
  }
}

namespace {

// Gigabytes with two decimals; a figure that would read "0.00 ГБ" in megabytes with one.
std::string disk_figure(std::uint64_t bytes) {
  constexpr double kGB = 1e9;
  constexpr double kMB = 1e6;
  if (bytes < 10'000'000) return fmt::format("{:.1f} МБ", static_cast<double>(bytes) / kMB);
  return fmt::format("{:.2f} ГБ", static_cast<double>(bytes) / kGB);
}

}  // namespace

std::string entry_failure_text(const EntryFailure& failure, std::span<const PlannedFile> work) {
  if (!failure.digest_mismatch) return failure.text;
  const auto file = std::ranges::lower_bound(work, failure.index, {}, &PlannedFile::index);
  if (file == work.end() || file->index != failure.index) return failure.text;
  return std::string(kDigestMismatch) + ": " + file->relative;
}

std::string disk_space_text(std::uint64_t needed, std::uint64_t available) {
  return fmt::format("Недостаточно места на диске: нужно {}, свободно {}", disk_figure(needed), disk_figure(available));
}

Status check_disk_space(const fs::path& client_dir, const HeldParts& held, std::span<const PlannedFile> work) {
  std::uint64_t needed = 0;
  for (const PlannedFile& file : work) {
    const std::uint64_t size = file.size.value_or(0);
    needed += size - std::min(size, held.held_for(file)) + file.backup_bytes;
  }
  if (needed == 0) return {};
  std::error_code ec;
  const fs::space_info space = fs::space(client_dir, ec);
  if (ec) return {};  // unknown: the writes themselves will say so
  if (needed > space.available) return fail(disk_space_text(needed, space.available));
  return {};
}

}  // namespace nk
