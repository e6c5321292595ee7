#pragma once
// The launcher manifest: which launcher release the server offers, published as
// `launcher.json` beside the game's manifest, with its signature `launcher.json.sig` in the
// game manifest's signature format but made with the launcher's own key.
//
//   {"version": "1.1.0", "expires": "2027-01-15T18:55:52Z", "minimumVersion": "1.0.0",
//    "rollout": {"start": "2027-01-10T12:00:00Z", "intervalHours": 12, "groups": 4},
//    "files": [{"path": "norvex-kaelis.exe", "sha256": "…", "size": 123}, …]}
//
// `minimumVersion` (optional): a launcher below it must update, whatever the rollout says.
// `rollout` (optional): installs fall into `groups` groups; group g may update from
// `start` + g * `intervalHours` on. Every file lies at
// `<folder of launcher.json>/launcher/<version>/<path>` and is installed as
// `versions\<version>\<path>`.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/manifest/manifest.hpp"
#include "core/result.hpp"
#include "self_update/launcher_version.hpp"

namespace nk {

inline constexpr std::string_view kLauncherManifestName = "launcher.json";
// The folder beside launcher.json that holds one folder per published version.
inline constexpr std::string_view kLauncherReleasesFolder = "launcher";

inline constexpr std::string_view kLauncherManifestDamaged =
    "Описание обновления лаунчера (launcher.json) повреждено. Обновление лаунчера отменено.";

// Groups and hours a rollout may name: a group per install would be meaningless, and a window
// longer than a year would never end for the last group.
inline constexpr unsigned kMostRolloutGroups = 1000;
inline constexpr unsigned kLongestRolloutIntervalHours = 24 * 365;

struct LauncherRollout {
  std::chrono::sys_seconds start{};
  unsigned interval_hours = 0;
  unsigned groups = 1;

  // When installs of `group` may update.
  std::chrono::sys_seconds opens_for(unsigned group) const;
};

struct LauncherRelease {
  LauncherVersion version;
  std::chrono::sys_seconds expires{};
  std::optional<LauncherVersion> minimum;
  std::optional<LauncherRollout> rollout;
  // Every file with its size and SHA-256.
  std::vector<ManifestFile> files;
};

// Reads a launcher manifest; a failure is kLauncherManifestDamaged followed by the reader's detail.
Result<LauncherRelease> parse_launcher_release(std::string_view text);
// The text `nk-manifest launcher-release` publishes: keys in the order above, compact, one final
// line break.
std::string launcher_release_text(const LauncherRelease& release);

// launcher.json beside the manifest at `manifest_url`, and a file of a release beside that.
std::string launcher_manifest_url(std::string_view manifest_url);
std::string launcher_files_base_url(std::string_view launcher_manifest_url, const LauncherVersion& version);

}  // namespace nk
