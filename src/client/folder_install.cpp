/*
 * Carries out an install as one ordered sequence: plan, disk check, temporary folder, removal of
 * stale parts, transfers. The plan's work list links the steps, as it sizes the disk check,
 * decides which parts are stale and drives the transfers. A refusal or a stop comes back as the
 * unexpected value, while a failing entry comes back inside a finished result, because other files
 * may be installed by then.
 */
#include "client/folder_install.hpp"

#include "client/folder/client_folder.hpp"
#include "client/folder/own_names.hpp"
#include "client/plan/download_record.hpp"
#include "client/plan/held_parts.hpp"
#include "client/plan/install_target.hpp"
#include "client/update_engine.hpp"
#include "platform/process_memory.hpp"

namespace nk {
namespace {

std::unexpected<InstallRefusal> refused(InstallRefusal::Why why, std::string text = {}) {
  return std::unexpected(InstallRefusal{why, std::move(text)});
}

}  // namespace

std::expected<FolderInstallDone, InstallRefusal> install_into_folder(const FolderInstall& request, ManifestDoc manifest,
                                                                     const TransferOptions& options,
                                                                     RunControl& control) {
  auto plan = plan_update(request.folder, request.folder_text, manifest, request.kind, control, request.mode);
  if (!plan) return refused(InstallRefusal::Why::Stopped);
  if (request.all_or_nothing && plan->failure) {
    return refused(InstallRefusal::Why::EntryRefused, std::move(plan->failure->text));
  }
  manifest = ManifestDoc{};
  platform::release_free_memory();
  // Listed once, ahead of the removal below: the disk check, the removal and the count of
  // continued bytes all work from this same listing.
  const HeldParts held = list_held_parts(request.folder / kTempFolderName);
  // An install that does not fit writes nothing at all.
  if (auto fits = check_disk_space(request.folder, held, plan->work); !fits) {
    return refused(InstallRefusal::Why::NoRoom, std::move(fits.error()));
  }
  auto temp_folder = own_folder(request.folder, kTempFolderName);
  if (!temp_folder) return refused(InstallRefusal::Why::OwnFolder, std::move(temp_folder.error()));
  remove_stale_parts(*temp_folder, held, plan->work);

  // The three zeros are the earlier progress and stay so when no record is kept.
  InstallTarget where{request.patch_base_url, request.folder, *temp_folder, request.max_bytes_per_second, 0, 0, 0};
  if (request.record_fingerprint) {
    const DownloadStart begun =
        begin_download(*temp_folder, *request.record_fingerprint, {plan->work.size(), plan->bytes_total});
    where.files_before = begun.files_before;
    where.bytes_before = begun.bytes_before;
    where.bytes_in_parts = continued_part_bytes(held, plan->work);
  }
  InstallOutcome outcome = install_planned(where, plan->work, options, control);
  if (outcome.stopped) return refused(InstallRefusal::Why::Stopped);
  FolderInstallDone done{outcome.installed, std::move(outcome.failure), *temp_folder};
  // Planning and transfers can each have failed on an entry. If the plan refused the seventh and a
  // transfer failed on the third, the third is reported.
  keep_earliest(done.failure, std::move(plan->failure));
  if (done.failure) {
    done.failure->text = entry_failure_text(*done.failure, plan->work);
  } else if (request.record_fingerprint) {
    // Reached only without a failure, so a failed run's record is left for a later run to
    // continue.
    finish_download(*temp_folder);
  }
  return done;
}

}  // namespace nk
