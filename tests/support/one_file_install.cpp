/*
 * Puts a single file through the install stages by building a one-entry plan by hand. The shorter
 * overloads fill in default options and a run control, and all end in the last one, which does the
 * work. That one checks the path and the client folder, takes the folder lock, describes the file,
 * checks disk space and hands the plan to install_planned. Each early failure comes back as a
 * Status before any transfer begins.
 */
#include "support/one_file_install.hpp"

#include "client/folder/client_folder.hpp"
#include "client/folder/manifest_paths.hpp"
#include "client/update_engine.hpp"
#include "client/plan/held_parts.hpp"
#include "client/plan/update_plan.hpp"
#include "client/folder/folder_exists.hpp"
#include "client/folder/own_names.hpp"
#include "platform/files.hpp"

namespace nk::test {
namespace fs = std::filesystem;

Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable) {
  return download_file(cfg, relative_path, expected_sha256, executable,
                       platform::http::file_transfer_options());
}

Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable,
                     const platform::http::Options& file_options) {
  TransferOptions options;
  options.files = file_options;
  return download_file(cfg, relative_path, expected_sha256, executable, options);
}

Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable, const TransferOptions& options) {
  // This control is local, so a caller that wants to stop the run or follow it has to use the
  // overload that takes one.
  RunControl unwatched;
  return download_file(cfg, relative_path, expected_sha256, executable, options, unwatched);
}

Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable, const TransferOptions& options,
                     RunControl& control) {
  if (auto checked = check_manifest_path(relative_path); !checked) return checked;
  const fs::path client_dir = platform::fs_path(cfg.client_dir);
  if (!attributes_readable(client_dir)) return fail(std::string(kClientDirMissing));
  if (auto joined = join_client_path(cfg.client_dir, relative_path); !joined) return fail(joined.error());
  auto temp_folder = own_folder(client_dir, kTempFolderName);
  if (!temp_folder) return fail(temp_folder.error());
  // Held in a local until the function returns, so the lock covers the look at the existing
  // target, the space check and the install.
  auto lock = lock_client_folder(client_dir);
  if (!lock) return fail(lock.error());

  PlannedFile file;
  file.relative = std::string(relative_path);
  file.folder = std::make_shared<const std::string>(cfg.client_dir);
  file.sha256 = std::string(expected_sha256);
  file.executable = executable;
  // Only an existing regular file sets replaced_bytes; for a new file the field keeps its initial
  // value.
  if (const fs::path target = file.target_path(); attributes_readable(target)) {
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) file.replaced_bytes = fs::file_size(target, ec);
  }
  // The span points at the local `file` and owns nothing, so `file` has to outlive
  // install_planned.
  const std::span<const PlannedFile> work(&file, 1);
  if (auto fits = check_disk_space(client_dir, list_held_parts(*temp_folder), work); !fits) return fits;

  const InstallTarget where{cfg.patch_base_url, client_dir, *temp_folder, download_limit_bytes(cfg)};
  InstallOutcome outcome = install_planned(where, work, options, control);
  // Tested before the failure, so a stopped run reports kRunStopped even if the outcome also
  // carries a failure text.
  if (outcome.stopped) return fail(std::string(kRunStopped));
  if (outcome.failure) return fail(std::move(outcome.failure->text));
  return {};
}

}  // namespace nk::test
