/*
 * Carries a launcher update from the server to disk: fetch the manifest and signature, check them,
 * decide on the offer, install the files into a version folder, then switch the pointer. The
 * pointer write is the commit step: a failure before it returns early and leaves the pointer as it
 * was. One RunControl is passed to the fetches, the install and the read-back, so a stop can reach
 * each of them.
 */
#include "self_update/launcher_update.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "client/folder/client_folder.hpp"
#include "client/folder/own_names.hpp"
#include "client/manifest/manifest_digest.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "client/folder_install.hpp"
#include "client/plan/update_plan.hpp"
#include "core/http_status.hpp"
#include "platform/file.hpp"
#include "platform/files.hpp"
#include "self_update/install_layout.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

// launcher.json lists a few files; its signature is three short lines.
constexpr std::size_t kLauncherManifestLimit = 1024 * 1024;
constexpr std::size_t kSignatureLimit = 4096;

// The body of `url`; nullopt when the server has none there (404, 410).
Result<std::optional<std::string>> fetch_small(const std::string& url, const platform::http::Options& options,
                                               std::size_t limit) {
  auto document = platform::http::get_small_document(url, options, limit);
  if (!document) return fail(fmt::format("{}: {}", kLauncherUpdateUnreachable, document.error()));
  // Callers read nullopt differently: a missing launcher.json means there is no update, while a
  // missing signature is refused by check_launcher_release.
  if (document->status == 404 || document->status == 410) return std::optional<std::string>{};
  if (document->status < 200 || document->status > 299) {
    return fail(fmt::format("{}: {} {}", kLauncherUpdateUnreachable, url, status_text(document->status)));
  }
  // Tested after the status, so an oversized error page is reported by its status and not as a
  // damaged manifest.
  if (document->too_large) return fail(std::string(kLauncherManifestDamaged));
  return std::optional<std::string>{std::move(document->body)};
}

// The error code keeps a failed cleanup from throwing or hiding the caller's own result. It is
// dropped, so callers cannot count on the path being gone.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Installs every file of `release` into its version folder through the update engine; the
// folder holds exactly the release's files, each read back and matching, when this succeeds.
Status install_release(const LauncherUpdateRequest& request, const LauncherRelease& release, RunControl& control) {
  const fs::path folder = version_folder(request.root, release.version);
  std::error_code ec;
  // A folder left by an earlier attempt is no error here, so a repeated run works on the same
  // version folder.
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", kLauncherUpdateNotInstalled, ec.message()));
  ManifestDoc manifest;
  manifest.files = release.files;
  const std::string folder_text = platform::path_text(folder);
  const std::string base_url = launcher_files_base_url(request.manifest_url, release.version);
  FolderInstall install;
  install.folder = folder;
  install.folder_text = folder_text;
  install.patch_base_url = base_url;
  install.max_bytes_per_second = request.max_bytes_per_second;
  install.all_or_nothing = true;
  auto installed = install_into_folder(install, manifest, request.transfer, control);
  if (!installed) {
    // A stop is reported with the same text here and after the read-back. The OwnFolder text
    // passes through as it is, while the other refusals get the launcher's prefix.
    switch (installed.error().why) {
      case InstallRefusal::Why::Stopped: return fail(std::string(kRunStopped));
      case InstallRefusal::Why::OwnFolder: return fail(std::move(installed.error().text));
      case InstallRefusal::Why::EntryRefused:
      case InstallRefusal::Why::NoRoom:
        return fail(fmt::format("{}: {}", kLauncherUpdateNotInstalled, installed.error().text));
    }
  }
  // Just a digest mismatch removes the folder; after another failure it stays for the next
  // attempt.
  if (installed->failure) {
    // A file that is not what the signed list says: nothing of this release is kept.
    if (installed->failure->digest_mismatch) remove_quietly(folder);
    return fail(fmt::format("{}: {}", kLauncherUpdateNotInstalled, installed->failure->text));
  }
  remove_quietly(installed->temp_folder);
  // Read back: every file there and matching, before anything points at the folder.
  auto check = plan_update(folder, folder_text, manifest, PlanKind::MissingAndChanged, control);
  // No plan at all is taken as a stop and keeps the folder, since nothing was found wrong with its
  // files.
  if (!check) return fail(std::string(kRunStopped));
  // Work left in the plan means that a file is missing or differs. One such entry is enough to
  // discard the whole folder. The message takes the first entry only when there is no failure
  // text, and then the list cannot be empty.
  if (check->failure || !check->work.empty()) {
    remove_quietly(folder);
    return fail(fmt::format("{}: {}: {}", kLauncherUpdateNotInstalled, kDigestMismatch,
                            check->failure ? check->failure->text : check->work.front().relative));
  }
  (void)platform::sync_file_system(folder);
  return {};
}

}  // namespace

Result<LauncherUpdateOutcome> update_launcher(const LauncherUpdateRequest& request, RunControl& control) {
  // Copied so that the stop hook can be set without touching the caller's request. The hook refers
  // to `control`, which outlives this local copy.
  platform::http::Options options = request.transfer.manifest;
  options.stop = [&control] { return control.cancelled(); };
  auto body = fetch_small(request.manifest_url, options, kLauncherManifestLimit);
  if (!body) return fail(body.error());
  if (!*body) return LauncherUpdateOutcome{};
  auto signature = fetch_small(manifest_signature_url(request.manifest_url), options, kSignatureLimit);
  if (!signature) return fail(signature.error());
  // The body is unwrapped twice, from the result and from the optional, after both were tested.
  // The signature is unwrapped once, so that its absence still reaches the check.
  auto release = check_launcher_release(request.manifest_url, **body, *signature, request.trust);
  if (!release) return fail(release.error());

  // The decision uses the same clock value and running version as the check above, so the two
  // cannot disagree about the moment.
  const auto decision = decide_launcher_offer(*release, request.trust.running,
                                              abandoned_launcher_versions(request.root), request.install_id,
                                              request.trust.now);
  LauncherUpdateOutcome outcome{decision.offer, release->version, decision.opens, false};
  // An abandoned release also ends up here, so its version is not shown as an offer.
  if (decision.offer == LauncherOffer::UpToDate) outcome.version.reset();
  if (decision.offer != LauncherOffer::Available && decision.offer != LauncherOffer::Required) return outcome;

  // Tested before anything is downloaded. The name must be the whole path, so a program inside a
  // subfolder does not count.
  const bool has_program = std::ranges::any_of(release->files, [](const ManifestFile& file) {
    return file.path == kLauncherFileName;
  });
  if (!has_program) return fail(std::string(kLauncherReleaseWithoutProgram));
  auto pointer = read_launcher_pointer(request.root);
  if (!pointer) return fail(pointer.error());
  // An earlier run already installed this release and it has not been started yet. With 1.0.0
  // running and both the pointer and the offer at 1.1.0, the outcome is ready without a new
  // download or pointer write.
  if (pointer->current == release->version) {
    outcome.ready = true;
    return outcome;
  }
  NK_TRY(install_release(request, *release, control));
  // The running version stays to fall back to until the new one has started.
  NK_TRY(write_launcher_pointer(request.root, {release->version, request.trust.running}));
  // A release installed earlier that never started is passed over: nothing names it any more.
  if (pointer->current != request.trust.running) {
    // With 1.0.0 running, the pointer at 1.1.0 and 1.2.0 just installed, the 1.1.0 folder goes.
    // This has to follow the pointer write: removing it earlier could leave the pointer naming a
    // missing folder.
    remove_quietly(version_folder(request.root, pointer->current));
  }
  outcome.ready = true;
  return outcome;
}

Result<LauncherUpdateOutcome> update_launcher(const LauncherUpdateRequest& request) {
  RunControl unwatched;
  return update_launcher(request, unwatched);
}

}  // namespace nk
