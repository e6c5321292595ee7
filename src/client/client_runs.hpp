#pragma once
// The download run (absent files only) and the repair run (absent and changed files).
#include <string>

#include "client/run_control.hpp"
#include "config/launcher_config.hpp"
#include "platform/http_client.hpp"
#include "core/result.hpp"

namespace nk {

struct TransferOptions {
  http::Options manifest = http::options_with_time_limit(http::kManifestTimeLimit);
  http::Options files = http::options_with_time_limit(http::kFileTimeLimit);
};

// "Скачано новых файлов: N", or the first failure.
// Both runs report their phases to `control` and answer kRunStopped once it is cancelled.
Result<std::string> download_missing_files(const LauncherConfig& cfg, const TransferOptions& options = {},
                                           RunControl& control = no_run_control());

// "Починено / обновлено файлов: N", or the first failure.
Result<std::string> repair_client(const LauncherConfig& cfg, const TransferOptions& options = {},
                                  RunControl& control = no_run_control());

}  // namespace nk
