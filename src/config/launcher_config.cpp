/*
 * Turns the settings record into JSON and back. Reading goes from text through the strict parser,
 * which keeps just the keys of kSettingsShape, and then member by member into a fresh record;
 * writing builds a JSON object and dumps it. The key names are spelled out separately in the
 * required list, the two lookups, the shape and to_json, so a new setting has to be added to each
 * that concerns it. A key left out of the shape is dropped before the reader sees it, and its
 * field silently keeps its default.
 */
#include "config/launcher_config.hpp"

#include <algorithm>

#include "core/saturating.hpp"

#include <array>
#include <fmt/format.h>

#include "platform/user_dirs.hpp"

namespace nk {
namespace {

// The order decides which missing field is reported first. A key listed here but unknown to
// text_field would never be marked as seen, so every read would fail.
constexpr std::array<std::string_view, 6> kRequiredTexts = {
    "apiBaseUrl", "manifestUrl", "patchBaseUrl", "serverName", "clientDir", "gameExe"};

// The pointer leads into `c` and lives no longer than it does. Null means the key is no text
// setting, and the reader goes on to the other kinds.
std::string* text_field(LauncherConfig& c, std::string_view key) {
  if (key == "apiBaseUrl") return &c.api_base_url;
  if (key == "manifestUrl") return &c.manifest_url;
  if (key == "patchBaseUrl") return &c.patch_base_url;
  if (key == "serverName") return &c.server_name;
  if (key == "clientDir") return &c.client_dir;
  if (key == "gameExe") return &c.game_exe;
  return nullptr;
}

bool* flag_field(LauncherConfig& c, std::string_view key) {
  if (key == "notifyUpdateAvailable") return &c.notify_update_available;
  if (key == "checkClientOnStartup") return &c.check_client_on_startup;
  if (key == "autoDownloadUpdates") return &c.auto_download_updates;
  return nullptr;
}

// The keys the reader looks at; every other member of the text is checked and dropped.
const JsonShape kSettingsShape{{{"apiBaseUrl", nullptr},
                                {"manifestUrl", nullptr},
                                {"patchBaseUrl", nullptr},
                                {"serverName", nullptr},
                                {"clientDir", nullptr},
                                {"gameExe", nullptr},
                                {"lastLogin", nullptr},
                                {"notifyUpdateAvailable", nullptr},
                                {"checkClientOnStartup", nullptr},
                                {"autoDownloadUpdates", nullptr},
                                {"downloadLimitKiB", nullptr}},
                               nullptr};

}  // namespace

std::string default_server_origin() { return std::string("https://") + NK_SERVER_HOST; }

// Without a home folder the path becomes relative to the working directory, such as
// "./Games/NorvexKaelis" where the separator is a slash.
std::string default_client_dir() {
  const std::string base = platform::user_home_dir().value_or(".");
  const char sep = platform::kPathSeparator;
  return fmt::format("{}{}Games{}NorvexKaelis", base, sep, sep);
}

// gameExe stays empty here. to_json still writes it, so this record passes the required check when
// read back.
LauncherConfig default_launcher_config() {
  const std::string origin = default_server_origin();
  LauncherConfig c;
  c.api_base_url = origin + "/api";
  c.manifest_url = origin + "/patches/manifest.json";
  c.patch_base_url = origin + "/patches";
  c.server_name = "Norvex Kaelis";
  c.client_dir = default_client_dir();
  return c;
}

// The limit is clamped here as well as in the reader, since a record may be filled in directly.
// The largest result is 2^40 * 1024 = 2^50, while 500 KiB/s gives 512000.
std::uint64_t download_limit_bytes(const LauncherConfig& config) {
  return saturating_mul(std::min(config.download_limit_kib, kMostDownloadLimitKiB), 1024);
}

Result<LauncherConfig> launcher_config_from_json(const Json& value) {
  if (!value.is_object()) return fail(json_type_error(value, "struct LauncherConfig"));
  // Absent optional keys keep the member initialisers, not the values of default_launcher_config:
  // a text without serverName fails instead of getting the default name.
  LauncherConfig c;
  std::array<bool, kRequiredTexts.size()> seen{};
  for (const auto& [key, member] : value.items()) {
    if (std::string* text = text_field(c, key)) {
      if (!member.is_string()) return fail(json_type_error(member, "a string"));
      *text = member.get<std::string>();
      // Presence is marked by key, not by content, so an empty string satisfies the requirement.
      for (std::size_t i = 0; i < kRequiredTexts.size(); ++i) seen[i] |= kRequiredTexts[i] == key;
    } else if (bool* flag = flag_field(c, key)) {
      if (!member.is_boolean()) return fail(json_type_error(member, "a boolean"));
      *flag = member.get<bool>();
    } else if (key == "downloadLimitKiB") {
      // Parsed text gives the unsigned type for whole numbers from 0 up, so -1 and 5.0 are
      // refused. So is a Json built in code from a signed int, even a positive one.
      if (!member.is_number_unsigned()) return fail(json_type_error(member, "an unsigned integer"));
      c.download_limit_kib = std::min(member.get<std::uint64_t>(), kMostDownloadLimitKiB);
    } else if (key == "lastLogin") {
      // Null has to be accepted because to_json writes it for an absent login.
      if (member.is_null()) {
        c.last_login.reset();
      } else if (member.is_string()) {
        c.last_login = member.get<std::string>();
      } else {
        return fail(json_type_error(member, "a string or null"));
      }
    }
  }
  for (std::size_t i = 0; i < kRequiredTexts.size(); ++i) {
    if (!seen[i]) return fail(fmt::format("missing field `{}`", kRequiredTexts[i]));
  }
  return c;
}

Result<LauncherConfig> launcher_config_from_text(std::string_view text) {
  auto json = parse_json_strict(text, kSettingsShape);
  if (!json) return fail(json.error());
  return launcher_config_from_json(*json);
}

Json to_json(const LauncherConfig& c) {
  Json j = Json::object();
  j["apiBaseUrl"] = c.api_base_url;
  j["manifestUrl"] = c.manifest_url;
  j["patchBaseUrl"] = c.patch_base_url;
  j["serverName"] = c.server_name;
  j["clientDir"] = c.client_dir;
  j["gameExe"] = c.game_exe;
  j["lastLogin"] = c.last_login ? Json(*c.last_login) : Json(nullptr);
  j["notifyUpdateAvailable"] = c.notify_update_available;
  j["checkClientOnStartup"] = c.check_client_on_startup;
  j["autoDownloadUpdates"] = c.auto_download_updates;
  // Newer settings follow the ten keys only when they differ from their defaults, so a
  // settings file written with defaults keeps its exact form.
  if (c.download_limit_kib != 0) j["downloadLimitKiB"] = c.download_limit_kib;
  return j;
}

std::string to_settings_file_text(const LauncherConfig& config) {
  // Invalid UTF-8 in a setting is written as replacement characters; with the default handler,
  // dump would throw.
  return to_json(config).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace nk
