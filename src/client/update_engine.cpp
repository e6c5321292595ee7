#include "client/update_engine.hpp"

#include "client/install_commit.hpp"

namespace nk {

InstallOutcome install_planned(const InstallTarget& where, std::span<const PlannedFile> work,
                               const TransferOptions& options, RunControl& control) {
  InstallCommitter committer(where.client_dir, where.temp_folder);
  TransferHooks hooks;
  hooks.verified = [&](const PlannedFile& file, const std::filesystem::path& part) { committer.submit(file, part); };
  hooks.failed_elsewhere = [&] { return committer.first_failure_index(); };
  hooks.installed = [&] { return committer.installed(); };
  TransferJobs jobs{where.patch_base_url, where.temp_folder, work, where.max_bytes_per_second};
  const TransferOutcome transferred = transfer_files(jobs, options, hooks, control);

  InstallOutcome outcome;
  if (transferred.stopped) {
    committer.abandon();
    outcome.installed = committer.installed();
    outcome.stopped = true;
    return outcome;
  }
  RunProgress progress;
  progress.phase = RunPhase::Installing;
  progress.files_total = work.size();
  progress.files_done = committer.installed();
  control.report(progress);
  committer.finish();
  outcome.installed = committer.installed();
  outcome.failure = transferred.failure;
  if (auto failed = committer.failure(); failed && (!outcome.failure || failed->index < outcome.failure->index)) {
    outcome.failure = std::move(failed);
  }
  progress.files_done = outcome.installed;
  control.report(progress);
  return outcome;
}

}  // namespace nk
