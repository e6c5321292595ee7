#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

// The launcher's settings record. Its JSON form (camelCase keys) is the same in the settings
// file, in the answer of get_config and in every `cfg` argument of the page's commands.
struct LauncherConfig {
  std::string api_base_url;
  std::string manifest_url;
  std::string patch_base_url;
  std::string server_name;
  std::string client_dir;
  std::string game_exe;
  std::optional<std::string> last_login;
  bool notify_update_available = true;
  bool check_client_on_startup = true;
  bool auto_download_updates = false;
  // A cap on the total download rate of a run, in KiB/s; 0: none. Saved only when set. Read
  // as at most kMostDownloadLimitKiB, which is no cap in practice.
  std::uint64_t download_limit_kib = 0;

  bool operator==(const LauncherConfig&) const = default;
};

inline constexpr std::uint64_t kMostDownloadLimitKiB = std::uint64_t{1} << 40;  // 1 EiB/s

// The cap in bytes per second (0: none), never wrapped round by a large setting.
std::uint64_t download_limit_bytes(const LauncherConfig& config);

// The server's HTTPS address that the three default addresses share, fixed at build time.
std::string default_server_origin();
std::string default_client_dir();
LauncherConfig default_launcher_config();

// Reads the JSON form: unknown keys ignored, the six texts required (checked in declaration
// order after the whole object), booleans defaulted when absent, wrong types refused.
Result<LauncherConfig> launcher_config_from_json(const Json& value);
// The same from text, refusing a byte-order mark, repeated keys and trailing garbage.
Result<LauncherConfig> launcher_config_from_text(std::string_view text);

Json to_json(const LauncherConfig& config);
// The settings file's form: two-space indent, ten keys in order, no final newline.
std::string to_settings_file_text(const LauncherConfig& config);

}  // namespace nk
