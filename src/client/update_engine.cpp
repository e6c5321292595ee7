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

// One run's install, in its phases: the changed files that have a chunk index are rebuilt from
// what the player has (deltas), the rest and those a delta cannot serve are downloaded whole
// (transfers), and every file whose digest matched is committed as it comes.
class PlannedInstall {
 public:
  PlannedInstall(const InstallTarget& where, std::span<const PlannedFile> work, const TransferOptions& options,
                 RunControl& control)
      : where_(where), work_(work), options_(options), control_(control),
        committer_(where.client_dir, where.temp_folder) {}

  InstallOutcome run() {
    report_start();
    // Without any delta the work is downloaded as it stands, not copied: a run of many files
    // would hold every one twice.
    const bool deltas = std::ranges::any_of(work_, [](const PlannedFile& file) { return !delta_refusal(file); });
    if (deltas) {
      if (!apply_deltas()) return stopped();
    } else {
      for (const PlannedFile& file : work_) {
        if (file.chunks) note_whole_file(file, *delta_refusal(file));
      }
    }
    const TransferOutcome transferred = transfer_whole(deltas ? std::span<const PlannedFile>(whole_) : work_);
    if (transferred.stopped) return stopped();
    return commit(transferred.failure);
  }

 private:
  // Reported once before anything moves; the run's control never lets a later report in the
  // same phase show less.
  void report_start() {
    progress_.phase = RunPhase::Downloading;
    progress_.files_total = where_.files_before + work_.size();
    progress_.bytes_total = where_.bytes_before;
    for (const PlannedFile& file : work_) progress_.bytes_total += file.size.value_or(0);
    progress_.bytes_done = std::min(progress_.bytes_total, where_.bytes_before + where_.bytes_in_parts);
    progress_.files_done = where_.files_before;
    control_.report(progress_);
  }

  // Each file that a delta may serve is rebuilt from local chunks; the others, and those the
  // delta gives up on, are left in `whole_`. Ends early when stopped, or at the first entry
  // that fails: as in the transfers, no entry after the earliest failure is started.
  Stoppable<void> apply_deltas() {
    for (const PlannedFile& file : work_) {
      if (const auto refused = delta_refusal(file)) {
        note_whole_file(file, *refused);
        whole_.push_back(file);
        continue;
      }
      progress_.current = {file.relative};
      std::uint64_t built = 0;
      auto delta = try_delta_update(file, where_, options_, control_, [&](std::uint64_t bytes) {
        built += bytes;
        progress_.bytes_done = where_.bytes_before + delta_bytes_ + built;
        progress_.files_done = where_.files_before + committer_.installed();
        control_.report(progress_);
      });
      if (!delta) return run_stopped();
      if (delta->outcome == DeltaOutcome::WholeFile) {
        note_whole_file(file, delta->why);
        auto fetched = fetched_whole(file);
        if (!fetched) {
          delta_failure_ = EntryFailure{file.index, std::move(fetched.error()), false};
          return {};
        }
        if (*fetched) whole_.push_back(file);
        continue;
      }
      ++delta_files_;
      delta_bytes_ += file.size.value_or(0);
      if (delta->outcome != DeltaOutcome::Assembled) {
        delta_failure_ = EntryFailure{file.index, std::string(kDigestMismatch), true};
        return {};
      }
      committer_.submit(file, where_.temp_folder / part_file_name(file.relative));
    }
    return {};
  }

  // Whether a file the delta gave up on is downloaded whole. Without the index nothing proved
  // the change of a file the plan did not read: its digest decides, as for any file.
  Result<bool> fetched_whole(const PlannedFile& file) const {
    if (!file.digest_unread()) return true;
    ManifestFile listed;
    listed.path = file.relative;
    listed.sha256 = file.sha256;
    auto state = classify_entry(platform::path_text(where_.client_dir), listed);
    if (!state) return fail(std::move(state.error()));
    return fetches_file(PlanKind::MissingAndChanged, *state);
  }

  // The whole files, with the chunk indexes of those a later delta may start from fetched
  // while they come; the indexes still coming are given up on when the transfers end.
  TransferOutcome transfer_whole(std::span<const PlannedFile> whole) {
    TransferHooks hooks;
    hooks.verified = [&](const PlannedFile& file, const std::filesystem::path& part) { committer_.submit(file, part); };
    hooks.failed_elsewhere = [&] { return committer_.first_failure_index(); };
    hooks.installed = [&] { return where_.files_before + committer_.installed(); };
    TransferJobs jobs{where_.patch_base_url, where_.temp_folder,  whole, where_.max_bytes_per_second,
                      where_.files_before + delta_files_, where_.bytes_before + delta_bytes_};
    platform::http::Options index_options = options_.files;
    index_options.stop = [this] { return control_.cancelled(); };
    const ChunkIndexesOfDownloads indexes(whole, std::string(where_.patch_base_url), index_options);
    return transfer_files(jobs, options_, hooks, control_);
  }

  InstallOutcome stopped() {
    committer_.abandon();
    return {committer_.installed(), std::nullopt, true};
  }

  InstallOutcome commit(std::optional<EntryFailure> transfer_failure) {
    progress_ = {};
    progress_.phase = RunPhase::Installing;
    progress_.files_total = where_.files_before + work_.size();
    progress_.files_done = where_.files_before + committer_.installed();
    control_.report(progress_);
    committer_.finish();
    InstallOutcome outcome;
    outcome.installed = committer_.installed();
    outcome.failure = std::move(transfer_failure);
    keep_earliest(outcome.failure, std::move(delta_failure_));
    keep_earliest(outcome.failure, committer_.failure());
    progress_.files_done = where_.files_before + outcome.installed;
    control_.report(progress_);
    return outcome;
  }

  const InstallTarget& where_;
  std::span<const PlannedFile> work_;
  const TransferOptions& options_;
  RunControl& control_;
  InstallCommitter committer_;
  std::vector<PlannedFile> whole_;  // copies of the files downloaded whole after deltas
  std::optional<EntryFailure> delta_failure_;
  RunProgress progress_;
  std::uint64_t delta_bytes_ = 0;  // of the files the deltas dealt with
  std::size_t delta_files_ = 0;
};

}  // namespace

InstallOutcome install_planned(const InstallTarget& where, std::span<const PlannedFile> work,
                               const TransferOptions& options, RunControl& control) {
  PlannedInstall install(where, work, options, control);
  return install.run();
}

}  // namespace nk
