/*
 * Runs the three client operations, downloading missing files, updating and repairing, through one
 * shared sequence. It fetches the manifest, prepares and locks the client folder, installs into it
 * and words the answer for the player. The public functions only choose the kind of run; the
 * overloads without a control supply one of their own.
 */
#include "client/client_runs.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "client/folder/client_folder.hpp"
#include "client/folder_install.hpp"
#include "client/plan/download_record.hpp"
#include "client/chunks/kept_chunk_indexes.hpp"
#include "client/manifest/manifest.hpp"
#include "client/folder/manifest_paths.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"

namespace nk {
namespace {

enum class ClientRun { DownloadMissing, Update, Repair };

std::string_view answer_prefix(ClientRun kind) {
  switch (kind) {
    case ClientRun::DownloadMissing: return "Скачано новых файлов: ";
    case ClientRun::Update: return "Скачано и обновлено файлов: ";
    case ClientRun::Repair: return "Починено / обновлено файлов: ";
  }
  return "";
}

// The digests of the manifest's contents that have chunk indexes: once every file is the
// manifest's version, indexes of any other content help no one.
std::set<std::string, std::less<>> indexed_contents(const ManifestDoc& manifest) {
  std::set<std::string, std::less<>> current;
  for (const ManifestFile& file : manifest.files) {
    // Lower case, to match the names under which indexes are kept.
    if (file.chunks) current.insert(ascii_lower(file.sha256.text()));
  }
  return current;
}

// Returns the player's answer text, or an error; a cancelled run is reported as kRunStopped so
// that callers can tell it from a real failure.
Result<std::string> run(const LauncherConfig& cfg, const TransferOptions& options, RunControl& control,
                        ClientRun kind) {
  control.report(RunProgress{});
  platform::http::Options manifest_options = options.manifest;
  // Holds `control` by reference; the options are a local copy, so the caller's stay as they were.
  manifest_options.stop = [&control] { return control.cancelled(); };
  auto fetched = fetch_manifest(cfg.manifest_url, manifest_options);
  // Asked before the fetch result is unwrapped: a cancelled fetch would otherwise surface as its
  // own error.
  if (control.cancelled()) return fail(std::string(kRunStopped));
  NK_TRY_VALUE(manifest, std::move(fetched));

  const std::filesystem::path client_dir = platform::fs_path(cfg.client_dir);
  // The default folder is the launcher's own choice, made on a first start with its parents;
  // a folder the player named is made deeper only once the player agreed (create_client_dir).
  const bool default_folder = platform::fs_path(default_client_dir()).lexically_normal() == client_dir.lexically_normal();
  const FolderCreation creation = default_folder ? FolderCreation::WithParents : FolderCreation::ParentMustExist;
  NK_TRY_VALUE(created, prepare_client_folder(client_dir, creation));
  // The folder has to exist before it can be locked. The lock stays in scope until the run
  // returns, so it covers the install and the index cleanup.
  NK_TRY_VALUE(lock, lock_client_folder(client_dir));
  std::set<std::string, std::less<>> indexed;
  // Collected now because the manifest is moved into the install below; the fingerprint is taken
  // before that move for the same reason.
  if (kind == ClientRun::Repair) indexed = indexed_contents(manifest);
  FolderInstall request;
  request.folder = client_dir;
  request.folder_text = cfg.client_dir;
  request.patch_base_url = cfg.patch_base_url;
  request.max_bytes_per_second = download_limit_bytes(cfg);
  // DownloadMissing plans missing files only, with a full check; Update plans missing and changed
  // files with a quick check; Repair plans the same files with a full check.
  request.kind = kind == ClientRun::DownloadMissing ? PlanKind::MissingOnly : PlanKind::MissingAndChanged;
  request.mode = kind == ClientRun::Update ? CheckMode::Quick : CheckMode::Full;
  request.record_fingerprint = manifest_fingerprint(manifest);
  auto installed = install_into_folder(request, std::move(manifest), options, control);
  // Comes before the outcome is examined, so failed and stopped runs flush their progress too.
  control.flush();
  // Two kinds of trouble: the install was refused or stopped and there is no outcome, or there is
  // an outcome that carries a failure. Either ends the run without an answer.
  if (!installed) {
    if (installed.error().why == InstallRefusal::Why::Stopped) return fail(std::string(kRunStopped));
    return fail(std::move(installed.error().text));
  }
  if (installed->failure) return fail(std::move(installed->failure->text));
  // Reached only after an install without failure. Earlier, old content could still be on disk and
  // its index still of use.
  if (kind == ClientRun::Repair) keep_only_chunk_indexes(indexed);

  // An update that installed 3 files answers "Скачано и обновлено файлов: 3"; a newly created
  // folder adds a second sentence.
  std::string answer = std::string(answer_prefix(kind)) + std::to_string(installed->installed);
  if (created) answer += ". " + std::string(kClientFolderCreated);
  return answer;
}

}  // namespace

Result<std::string> download_missing_files(const LauncherConfig& cfg, const TransferOptions& options,
                                           RunControl& control) {
  return run(cfg, options, control, ClientRun::DownloadMissing);
}

Result<std::string> update_client(const LauncherConfig& cfg, const TransferOptions& options,
                                  RunControl& control) {
  return run(cfg, options, control, ClientRun::Update);
}

Result<std::string> repair_client(const LauncherConfig& cfg, const TransferOptions& options,
                                  RunControl& control) {
  return run(cfg, options, control, ClientRun::Repair);
}

Result<std::string> download_missing_files(const LauncherConfig& cfg, const TransferOptions& options) {
  // Nobody else holds this control, so no caller can cancel the run or follow its progress.
  RunControl unwatched;
  return download_missing_files(cfg, options, unwatched);
}

Result<std::string> update_client(const LauncherConfig& cfg, const TransferOptions& options) {
  RunControl unwatched;
  return update_client(cfg, options, unwatched);
}

Result<std::string> repair_client(const LauncherConfig& cfg, const TransferOptions& options) {
  RunControl unwatched;
  return repair_client(cfg, options, unwatched);
}

}  // namespace nk
