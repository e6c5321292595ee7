#pragma once
// nk-manifest launcher-release: publishes a launcher release from the folder that holds its
// files, `<patches>/launcher/<version>/`, as `<patches>/launcher.json` and its signature made
// with the launcher's own key.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "self_update/launcher_release.hpp"

namespace nk::tools {

struct LauncherReleaseOptions {
  std::string folder;
  std::string key_file;
  int expiry_days = 30;
  std::optional<LauncherVersion> minimum;
  std::optional<LauncherRollout> rollout;
};

// "START,HOURS,GROUPS": START a UTC time ("2027-01-15T18:00:00Z") or "now".
Result<LauncherRollout> parse_rollout_option(std::string_view text, std::chrono::sys_seconds now);

// Writes launcher.json and launcher.json.sig; answers the path of launcher.json.
Result<std::string> publish_launcher_release(const LauncherReleaseOptions& options, std::chrono::sys_seconds now);

}  // namespace nk::tools
