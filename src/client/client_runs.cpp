#include "client/client_runs.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "client/folder/client_folder.hpp"
#include "client/plan/download_record.hpp"
#include "client/plan/held_parts.hpp"
#include "client/folder/own_names.hpp"
#include "client/chunks/kept_chunk_indexes.hpp"
#include "client/manifest/manifest.hpp"
#include "client/folder/manifest_paths.hpp"
#include "client/update_engine.hpp"
#include "client/plan/update_plan.hpp"
#include "core/text.hpp"
#include "platform/process_memory.hpp"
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
    if (file.chunks) current.insert(ascii_lower(file.sha256.text()));
  }
  return current;
}

Result<std::string> run(const LauncherConfig& cfg, const TransferOptions& options, RunControl& control,
                        ClientRun kind) {
  control.report(RunProgress{});
  http::Options manifest_options = options.manifest;
  manifest_options.stop = [&control] { return control.cancelled(); };
  auto manifest = fetch_manifest(cfg.manifest_url, manifest_options);
  if (control.cancelled()) return fail(std::string(kRunStopped));
  if (!manifest) return fail(manifest.error());

  const std::filesystem::path client_dir = fs_path(cfg.client_dir);
  // The default folder is the launcher's own choice, made on a first start with its parents;
  // a folder the player named is made deeper only once the player agreed (create_client_dir).
  const bool default_folder = fs_path(default_client_dir()).lexically_normal() == client_dir.lexically_normal();
  auto created = prepare_client_folder(client_dir, default_folder ? FolderCreation::WithParents
                                                                  : FolderCreation::ParentMustExist);
  if (!created) return fail(created.error());
  auto lock = lock_client_folder(client_dir);
  if (!lock) return fail(lock.error());
  auto plan = plan_update(client_dir, cfg.client_dir, *manifest,
                          kind == ClientRun::DownloadMissing ? PlanKind::MissingOnly : PlanKind::MissingAndChanged,
                          control, kind == ClientRun::Update ? CheckMode::Quick : CheckMode::Full);
  if (!plan) return fail(std::string(kRunStopped));
  std::set<std::string, std::less<>> indexed;
  if (kind == ClientRun::Repair) indexed = indexed_contents(*manifest);
  const std::uint64_t fingerprint = manifest_fingerprint(*manifest);
  // The plan holds all the transfer needs; a manifest of many files would be held twice.
  *manifest = ManifestDoc{};
  platform::release_free_memory();
  const HeldParts held = list_held_parts(client_dir / kTempFolderName);
  // A run that does not fit writes nothing at all.
  if (auto fits = check_disk_space(client_dir, held, plan->work); !fits) return fail(fits.error());
  auto temp_folder = own_folder(client_dir, kTempFolderName);
  if (!temp_folder) return fail(temp_folder.error());
  remove_stale_parts(*temp_folder, held, plan->work);
  const DownloadStart begun = begin_download(*temp_folder, fingerprint, {plan->work.size(), plan->bytes_total});

  const InstallTarget where{cfg.patch_base_url, client_dir, *temp_folder, download_limit_bytes(cfg),
                            begun.files_before, begun.bytes_before,
                            continued_part_bytes(held, plan->work)};
  InstallOutcome outcome = install_planned(where, plan->work, options, control);
  control.flush();
  if (outcome.stopped) return fail(std::string(kRunStopped));
  std::optional<EntryFailure> failure = std::move(outcome.failure);
  keep_earliest(failure, std::move(plan->failure));
  if (failure) return fail(entry_failure_text(*failure, plan->work));
  finish_download(*temp_folder);
  if (kind == ClientRun::Repair) keep_only_chunk_indexes(indexed);

  std::string answer = std::string(answer_prefix(kind)) + std::to_string(outcome.installed);
  if (*created) answer += ". " + std::string(kClientFolderCreated);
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
