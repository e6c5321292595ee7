#include "client/update_engine.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "client/delta/chunk_index_fetch.hpp"
#include "client/delta/delta_update.hpp"
#include "client/folder/own_names.hpp"
#include "client/check/entry_check.hpp"
#include "client/manifest/manifest_digest.hpp"
#include "client/commit/install_commit.hpp"
#include "core/log_notes.hpp"
#include "platform/files.hpp"

namespace nk {

namespace {

// The diagnostics log says why a file that has a chunk index was downloaded whole. A file the
// player does not have yet needs no word: there is nothing to build it from.
void note_whole_file(const PlannedFile& file, WholeFileReason why) {
  if (!file.chunks || (why == WholeFileReason::NothingLocal && file.replaced_bytes == 0)) return;
  note_for_log(fmt::format("delta {}: whole file, {}", file.relative, whole_file_reason_text(why)));
}

}  // namespace

InstallOutcome install_planned(const InstallTarget& where, std::span<const PlannedFile> work,
                               const TransferOptions& options, RunControl& control) {
  // Changed files with a chunk index are first rebuilt from what the player has; the rest, and
  // those a delta cannot serve, are downloaded whole. Declared first: the committer refers to
  // these files until it is gone. Without any delta the work is downloaded as it stands, not
  // copied: a run of many files would hold every one twice.
  std::vector<PlannedFile> whole_copies;
  InstallCommitter committer(where.client_dir, where.temp_folder);
  std::optional<EntryFailure> delta_failure;
  RunProgress progress;
  progress.phase = RunPhase::Downloading;
  progress.files_total = where.files_before + work.size();
  progress.bytes_total = where.bytes_before;
  for (const PlannedFile& file : work) progress.bytes_total += file.size.value_or(0);
  // Reported once before anything moves; the run's control never lets a later report in the
  // same phase show less.
  progress.bytes_done = std::min(progress.bytes_total, where.bytes_before + where.bytes_in_parts);
  progress.files_done = where.files_before;
  control.report(progress);
  std::uint64_t delta_bytes = 0;  // of the files the deltas dealt with
  std::size_t delta_files = 0;
  const bool deltas = std::ranges::any_of(work, [](const PlannedFile& file) { return !delta_refusal(file); });
  if (!deltas) {
    for (const PlannedFile& file : work) {
      if (file.chunks) note_whole_file(file, *delta_refusal(file));
    }
  }
  for (const PlannedFile& file : deltas ? work : std::span<const PlannedFile>{}) {
    if (const auto refused = delta_refusal(file)) {
      note_whole_file(file, *refused);
      whole_copies.push_back(file);
      continue;
    }
    progress.current = {file.relative};
    std::uint64_t built = 0;
    auto delta = try_delta_update(file, where, options, control, [&](std::uint64_t bytes) {
      built += bytes;
      progress.bytes_done = where.bytes_before + delta_bytes + built;
      progress.files_done = where.files_before + committer.installed();
      control.report(progress);
    });
    if (!delta) {
      committer.abandon();
      return {committer.installed(), std::nullopt, true};
    }
    if (delta->outcome == DeltaOutcome::WholeFile) {
      note_whole_file(file, delta->why);
      if (file.digest_unread()) {
        // Without the index nothing proved the change: the digest decides, as for any file.
        ManifestFile listed;
        listed.path = file.relative;
        listed.sha256 = file.sha256;
        auto state = classify_entry(path_text(where.client_dir), listed);
        if (!state) {
          // As in the transfers: no entry after the earliest failure is started.
          delta_failure = EntryFailure{file.index, state.error(), false};
          break;
        }
        if (*state == EntryState::Ok) continue;
      }
      whole_copies.push_back(file);
      continue;
    }
    ++delta_files;
    delta_bytes += file.size.value_or(0);
    if (delta->outcome == DeltaOutcome::Assembled) {
      committer.submit(file, where.temp_folder / part_file_name(file.relative));
    } else {
      delta_failure = EntryFailure{file.index, std::string(kDigestMismatch), true};
      break;
    }
  }
  const std::span<const PlannedFile> whole = deltas ? std::span<const PlannedFile>(whole_copies) : work;
  TransferHooks hooks;
  hooks.verified = [&](const PlannedFile& file, const std::filesystem::path& part) { committer.submit(file, part); };
  hooks.failed_elsewhere = [&] { return committer.first_failure_index(); };
  hooks.installed = [&] { return where.files_before + committer.installed(); };
  TransferJobs jobs{where.patch_base_url, where.temp_folder,  whole, where.max_bytes_per_second,
                    where.files_before + delta_files, where.bytes_before + delta_bytes};
  TransferOutcome transferred;
  {
    http::Options index_options = options.files;
    index_options.stop = [&control] { return control.cancelled(); };
    const ChunkIndexesOfDownloads indexes(whole, std::string(where.patch_base_url), index_options);
    transferred = transfer_files(jobs, options, hooks, control);
  }

  InstallOutcome outcome;
  if (transferred.stopped) {
    committer.abandon();
    outcome.installed = committer.installed();
    outcome.stopped = true;
    return outcome;
  }
  progress = {};
  progress.phase = RunPhase::Installing;
  progress.files_total = where.files_before + work.size();
  progress.files_done = where.files_before + committer.installed();
  control.report(progress);
  committer.finish();
  outcome.installed = committer.installed();
  outcome.failure = transferred.failure;
  keep_earliest(outcome.failure, std::move(delta_failure));
  keep_earliest(outcome.failure, committer.failure());
  progress.files_done = where.files_before + outcome.installed;
  control.report(progress);
  return outcome;
}

}  // namespace nk
