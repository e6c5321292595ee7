#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/check/entry_check.hpp"
#include "client/manifest/manifest.hpp"
#include "client/control/run_control.hpp"
#include "config/launcher_config.hpp"
#include "platform/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

struct VerifyReport {
  std::uint64_t total_files = 0;
  std::uint64_t missing = 0;
  std::uint64_t modified = 0;
  std::uint64_t ok = 0;
  // Files another program holds, so their content is unknown now; with the text of the first
  // in manifest order (which file, which program, what to do).
  std::uint64_t in_use = 0;
  std::optional<std::string> in_use_text;
  std::uint64_t bytes_to_download = 0;
  std::optional<std::string> message;
  // The manifest's checkSpreadSeconds, for the next start's wait (not sent to the page).
  std::uint32_t check_spread_seconds = 0;
};

Json to_json(const VerifyReport& report);

Result<VerifyReport> verify_client(const LauncherConfig& cfg);
// Reports the checking phase to `control` and answers kRunStopped once it is cancelled.
// Entries that name a file an earlier entry already named count as that entry counts, and add
// nothing more to bytesToDownload (a run installs the file once).
Result<VerifyReport> verify_client(const LauncherConfig& cfg, const platform::http::Options& manifest_options,
                                   RunControl& control, CheckMode mode = CheckMode::Full,
                                   unsigned threads = 0);

}  // namespace nk
