#pragma once
// The launcher's check for a new release of itself and its download: launcher.json and its
// signature are fetched and checked, and a release this install is to take is installed by the
// update engine (resume, rate cap, retries, SHA-256 of every file) into versions\<version>\,
// every file read back and checked, then the pointer is switched in one rename. The stub starts
// it at the next start; nothing of the running launcher, or of a game it started, changes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "client/control/run_control.hpp"
#include "client/transfer/transfer_session.hpp"
#include "core/result.hpp"
#include "self_update/launcher_offer.hpp"
#include "self_update/launcher_release_check.hpp"

namespace nk {

inline constexpr std::string_view kLauncherUpdateUnreachable = "Не удалось проверить обновление лаунчера";
inline constexpr std::string_view kLauncherUpdateNotInstalled = "Обновление лаунчера не установлено";
inline constexpr std::string_view kLauncherReleaseWithoutProgram =
    "В обновлении лаунчера нет программы norvex-kaelis.exe. Обновление лаунчера отменено.";

struct LauncherUpdateRequest {
  std::filesystem::path root;        // the install folder (install_layout.hpp)
  std::string manifest_url;          // launcher.json
  LauncherTrust trust;
  std::string install_id;
  TransferOptions transfer;
  std::uint64_t max_bytes_per_second = 0;
};

struct LauncherUpdateOutcome {
  LauncherOffer offer = LauncherOffer::UpToDate;
  std::optional<LauncherVersion> version;  // the release offered, when newer
  std::chrono::sys_seconds opens{};        // Waiting: when this install's group is due
  // The release is installed and the pointer names it: it starts at the next start.
  bool ready = false;
};

// Nothing published (404) is no failure: the launcher is up to date. Every refusal is the
// check's own text; a file that fails its digest leaves no folder of its release behind. The
// pointer changes only once every file of the release is installed, read back and matches.
Result<LauncherUpdateOutcome> update_launcher(const LauncherUpdateRequest& request, RunControl& control);
// The same for a caller without a page: nobody follows it, nobody stops it.
Result<LauncherUpdateOutcome> update_launcher(const LauncherUpdateRequest& request);

}  // namespace nk
