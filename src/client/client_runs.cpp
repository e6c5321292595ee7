#include "client/client_runs.hpp"

#include <cstdint>
#include <string_view>

#include "client/downloader.hpp"
#include "client/manifest.hpp"
#include "client/manifest_paths.hpp"
#include "client/verifier.hpp"
#include "platform/files.hpp"

namespace nk {
namespace {

enum class RunKind { DownloadMissing, Repair };

Result<std::string> run(const LauncherConfig& cfg, const TransferOptions& options, RunControl& control,
                        RunKind kind) {
  RunProgress progress;
  control.report(progress);
  auto manifest = fetch_manifest(cfg.manifest_url, options.manifest);
  if (!manifest) return fail(manifest.error());
  if (!attributes_readable(fs_path(cfg.client_dir))) {
    return fail(kind == RunKind::DownloadMissing ? "Укажите существующую папку клиента"
                                                 : std::string(kClientDirMissing));
  }
  std::uint64_t installed = 0;
  progress.phase = RunPhase::Downloading;
  progress.files_total = manifest->files.size();
  for (const ManifestFile& entry : manifest->files) {
    if (control.cancelled()) return fail(std::string(kRunStopped));
    progress.current = {entry.path};
    control.report(progress);
    ++progress.files_done;
    const std::string relative = normalize_manifest_path(entry.path);
    auto target = join_client_path(cfg.client_dir, relative);
    if (!target) return fail(target.error());
    if (attributes_readable(fs_path(*target))) {
      if (kind == RunKind::DownloadMissing) continue;
      auto state = classify_entry(cfg.client_dir, entry);
      if (!state) return fail(state.error());
      if (*state == EntryState::Ok) continue;
    }
    if (auto done = download_file(cfg, relative, entry.sha256, entry.executable, options.files); !done) {
      return fail(done.error());
    }
    ++installed;
  }
  progress.current.clear();
  control.report(progress);
  control.flush();
  const std::string_view prefix =
      kind == RunKind::DownloadMissing ? "Скачано новых файлов: " : "Починено / обновлено файлов: ";
  return std::string(prefix) + std::to_string(installed);
}

}  // namespace

Result<std::string> download_missing_files(const LauncherConfig& cfg, const TransferOptions& options,
                                           RunControl& control) {
  return run(cfg, options, control, RunKind::DownloadMissing);
}

Result<std::string> repair_client(const LauncherConfig& cfg, const TransferOptions& options,
                                  RunControl& control) {
  return run(cfg, options, control, RunKind::Repair);
}

}  // namespace nk
