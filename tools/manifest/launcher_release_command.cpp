/*
 * Reads the rollout option and publishes a launcher release from a folder named after its version.
 * Publishing takes the version and the place of the output from the folder's path, refuses a
 * minimum above that version or a step below the release that stands there now, then reads the
 * key, lists the folder's files and builds and signs the text. Both files are written last, the
 * release before its signature, so an earlier failure leaves what is published untouched. Neither
 * function reads the clock: callers pass `now`, which serves as the start of an immediate rollout
 * and as the base of the expiry.
 */
#include "launcher_release_command.hpp"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/utc_time.hpp"
#include "manifest_builder.hpp"
#include "manifest_signing.hpp"
#include "platform/files.hpp"

namespace nk::tools {
namespace {

namespace fs = std::filesystem;

// Accepts the text only when from_chars uses all of it: "24" gives 24, while "", "24h", " 24",
// "-1" and a number too big for unsigned give nothing.
std::optional<unsigned> whole_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<LauncherRollout> parse_rollout_option(std::string_view text, std::chrono::sys_seconds now) {
  const auto refuse = [&] {
    return fail(fmt::format("--rollout START,HOURS,GROUPS (START a UTC time such as 2027-01-15T18:00:00Z, or now; "
                            "HOURS 1 to {}; GROUPS 1 to {}): {}",
                            kLongestRolloutIntervalHours, kMostRolloutGroups, text));
  };
  const auto first = text.find(',');
  // A missing first comma is carried into `second`, so one test covers both. For "now,24,5" the
  // commas are at 3 and 6, and the length 6 - 3 - 1 = 2 cuts out "24"; a further comma lands in
  // the groups part and fails as a number.
  const auto second = first == std::string_view::npos ? first : text.find(',', first + 1);
  if (second == std::string_view::npos) return refuse();
  const std::string_view start = text.substr(0, first);
  const auto hours = whole_number(text.substr(first + 1, second - first - 1));
  const auto groups = whole_number(text.substr(second + 1));
  if (!hours || *hours < 1 || *hours > kLongestRolloutIntervalHours || !groups || *groups < 1 ||
      *groups > kMostRolloutGroups) {
    return refuse();
  }
  LauncherRollout rollout;
  rollout.interval_hours = *hours;
  rollout.groups = *groups;
  if (start == "now") {
    rollout.start = now;
  } else {
    auto when = parse_utc_timestamp(start);
    if (!when) return refuse();
    rollout.start = *when;
  }
  return rollout;
}

Result<std::string> publish_launcher_release(const LauncherReleaseOptions& options, std::chrono::sys_seconds now) {
  const fs::path folder = platform::fs_path(options.folder).lexically_normal();
  // A trailing slash leaves the path without a file name, so its parent is taken:
  // "launcher/1.2.0/" and "launcher/1.2.0" both end in "1.2.0".
  const fs::path named = folder.has_filename() ? folder : folder.parent_path();
  auto version = parse_launcher_version(platform::path_text(named.filename()));
  if (!version || platform::path_text(named.parent_path().filename()) != kLauncherReleasesFolder) {
    return fail(fmt::format("{}: the release's folder must be <patches>/{}/<version>, such as "
                            "/srv/patches/{}/1.2.0, so launchers find its files beside launcher.json",
                            options.folder, kLauncherReleasesFolder, kLauncherReleasesFolder));
  }
  if (options.minimum && *options.minimum > *version) {
    return fail(fmt::format("--minimum {} is above the release's version {}", options.minimum->text(),
                            version->text()));
  }
  // Two levels up from the version folder: a release in /srv/patches/launcher/1.2.0 is written
  // into /srv/patches.
  const fs::path output = named.parent_path().parent_path() / std::string(kLauncherManifestName);
  std::error_code ec;
  if (fs::exists(output, ec)) {
    auto old_text = platform::read_whole_file(output);
    if (!old_text) return fail(fmt::format("{}: {}", platform::path_text(output), old_text.error()));
    // A release once published is only ever replaced by a higher one: launchers that took it
    // refuse anything older, and the same version with other files would be two releases.
    auto old = parse_launcher_release(*old_text);
    if (old && old->version > *version) {
      return fail(fmt::format("{} publishes {} already; launchers that took it would refuse {}", platform::path_text(output),
                              old->version.text(), version->text()));
    }
  }
  auto key = read_secret_key(platform::fs_path(options.key_file));
  if (!key) return fail(key.error());
  auto files = build_manifest(named);
  if (!files) return fail(files.error());
  if (files->files.empty()) return fail(fmt::format("{}: no files to publish", options.folder));

  LauncherRelease release;
  release.version = *version;
  release.expires = now + std::chrono::days(options.expiry_days);
  release.minimum = options.minimum;
  release.rollout = options.rollout;
  release.files = std::move(files->files);
  const std::string text = launcher_release_text(release);
  // Signs the same string that is written below, since a signature holds only for the exact bytes.
  auto signature = signature_file_text(text, *key);
  if (!signature) return fail(signature.error());
  if (auto written = platform::write_file_atomically(output, text); !written) {
    return fail(fmt::format("{}: {}", platform::path_text(output), written.error()));
  }
  fs::path signature_path = output;
  signature_path += ".sig";
  if (auto written = platform::write_file_atomically(signature_path, *signature); !written) {
    return fail(fmt::format("{}: {}", platform::path_text(signature_path), written.error()));
  }
  return platform::path_text(output);
}

}  // namespace nk::tools
