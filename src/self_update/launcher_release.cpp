/*
 * Converts launcher.json between its text and a LauncherRelease, and derives the addresses that
 * lie beside it. Reading goes through small typed member readers that return a bare detail, which
 * parse_launcher_release wraps once in damaged(), so the user-facing sentence appears a single
 * time. Writing uses the same top-level key constants, which keeps the two directions in step.
 * Nothing here checks a signature or the clock: the caller does that around the parse.
 */
#include "self_update/launcher_release.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/utc_time.hpp"

namespace nk {
namespace {

constexpr std::string_view kVersionKey = "version";
constexpr std::string_view kExpiresKey = "expires";
constexpr std::string_view kMinimumKey = "minimumVersion";
constexpr std::string_view kRolloutKey = "rollout";
constexpr std::string_view kFilesKey = "files";

std::unexpected<std::string> damaged(std::string_view detail) { return fail(fmt::format("{} ({})", kLauncherManifestDamaged, detail)); }

Result<std::string> string_member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return fail(fmt::format("missing field `{}`", key));
  if (!found->is_string()) return fail(fmt::format("`{}`: {}", key, json_type_error(*found, "a string")));
  return found->get<std::string>();
}

Result<unsigned> count_member(const Json& object, std::string_view key, unsigned most) {
  const auto found = object.find(key);
  if (found == object.end()) return fail(fmt::format("missing field `{}`", key));
  // The type test has to come first: a negative, fractional or text value stops there and is never
  // converted. The range is compared in 64 bits, so 4294967297 is refused instead of being
  // narrowed to 1 by the cast below.
  if (!found->is_number_unsigned() || found->get<std::uint64_t>() < 1 || found->get<std::uint64_t>() > most) {
    return fail(fmt::format("`{}` must be a whole number from 1 to {}", key, most));
  }
  return static_cast<unsigned>(found->get<std::uint64_t>());
}

Result<std::chrono::sys_seconds> time_member(const Json& object, std::string_view key) {
  auto text = string_member(object, key);
  if (!text) return fail(text.error());
  auto when = parse_utc_timestamp(*text);
  if (!when) return fail(fmt::format("`{}`: {}", key, when.error()));
  return *when;
}

Result<LauncherVersion> version_member(const Json& object, std::string_view key) {
  auto text = string_member(object, key);
  if (!text) return fail(text.error());
  return parse_launcher_version(*text);
}

// All three members are required once a rollout is present. Both counts start at 1, so a rollout
// read here never has zero groups to divide installs among.
Result<LauncherRollout> read_rollout(const Json& value) {
  if (!value.is_object()) return fail(fmt::format("`{}`: {}", kRolloutKey, json_type_error(value, "an object")));
  LauncherRollout rollout;
  auto start = time_member(value, "start");
  if (!start) return fail(start.error());
  auto hours = count_member(value, "intervalHours", kLongestRolloutIntervalHours);
  if (!hours) return fail(hours.error());
  auto groups = count_member(value, "groups", kMostRolloutGroups);
  if (!groups) return fail(groups.error());
  rollout.start = *start;
  rollout.interval_hours = *hours;
  rollout.groups = *groups;
  return rollout;
}

// The folder part of an address, with its final '/', before any query.
std::string folder_of(std::string_view url) {
  // The query is cut off first because it may hold slashes of its own:
  // `game/manifest.json?from=a/b` gives `game/`. Without a query the search returns npos and
  // substr keeps the whole text. An address with no slash gives an empty folder.
  const auto query = url.find_first_of("?#");
  const std::string_view path = url.substr(0, query);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1));
}

}  // namespace

std::chrono::sys_seconds LauncherRollout::opens_for(unsigned group) const {
  // Group 0 opens at `start` itself; with a 12-hour interval group 3 opens 36 hours later. At the
  // limits the reader accepts, group 999 with 8760 hours opens 8751240 hours after `start`.
  return start + std::chrono::hours(static_cast<std::int64_t>(interval_hours) * group);
}

Result<LauncherRelease> parse_launcher_release(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document) return damaged(document.error());
  if (!document->is_object()) return damaged(json_type_error(*document, "an object"));
  LauncherRelease release;
  auto version = version_member(*document, kVersionKey);
  if (!version) return damaged(version.error());
  release.version = *version;
  auto expires = time_member(*document, kExpiresKey);
  if (!expires) return damaged(expires.error());
  release.expires = *expires;
  // An absent key is fine, but a present one must be readable: a JSON null here is refused as not
  // being a string.
  if (document->contains(kMinimumKey)) {
    auto minimum = version_member(*document, kMinimumKey);
    if (!minimum) return damaged(minimum.error());
    // Equal versions are allowed and make the release required for every older launcher. A higher
    // minimum could not be met by installing this very release, so it is refused.
    if (*minimum > release.version) return damaged("`minimumVersion` is above `version`");
    release.minimum = *minimum;
  }
  // Without a rollout the optional stays empty, and decide_launcher_offer then makes a newer
  // release available at once.
  if (const auto rollout = document->find(kRolloutKey); rollout != document->end()) {
    auto read = read_rollout(*rollout);
    if (!read) return damaged(read.error());
    release.rollout = *read;
  }
  // The file list goes through the game manifest's reader, which may return an entry without a
  // size or digest. The loop below is stricter, because LauncherRelease promises both for every
  // file.
  auto files = manifest_from_json(*document);
  if (!files) return damaged(files.error());
  if (files->files.empty()) return damaged("no files");
  for (const ManifestFile& file : files->files) {
    if (!file.size) return damaged(fmt::format("no size for {}", file.path));
    if (!file.sha256.value()) return damaged(fmt::format("no SHA-256 for {}", file.path));
  }
  release.files = std::move(files->files);
  return release;
}

std::string launcher_release_text(const LauncherRelease& release) {
  Json document = Json::object();
  document[kVersionKey] = release.version.text();
  document[kExpiresKey] = utc_timestamp_text(release.expires);
  // Unset optional parts leave their key out altogether, since the reader would refuse a null in
  // their place.
  if (release.minimum) document[kMinimumKey] = release.minimum->text();
  if (release.rollout) {
    Json rollout = Json::object();
    rollout["start"] = utc_timestamp_text(release.rollout->start);
    rollout["intervalHours"] = release.rollout->interval_hours;
    rollout["groups"] = release.rollout->groups;
    document[kRolloutKey] = std::move(rollout);
  }
  ManifestDoc files;
  files.files = release.files;
  // to_json builds a whole manifest object of its own; just its file array is moved into this
  // document, and the rest is dropped.
  document[kFilesKey] = std::move(to_json(files, ManifestForm::Reply)[kFilesKey]);
  return dump_compact(document) + "\n";
}

std::string launcher_manifest_url(std::string_view manifest_url) {
  // A query on the game manifest's address is not carried over, as folder_of drops it.
  return folder_of(manifest_url) + std::string(kLauncherManifestName);
}

std::string launcher_files_base_url(std::string_view launcher_manifest_url, const LauncherVersion& version) {
  // For version 1.1.0 and a manifest at `dl/launcher.json` this gives `dl/launcher/1.1.0`, without
  // a final slash.
  return fmt::format("{}{}/{}", folder_of(launcher_manifest_url), kLauncherReleasesFolder, version.text());
}

}  // namespace nk
