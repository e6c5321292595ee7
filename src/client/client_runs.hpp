#pragma once
// The download run (absent files only) and the repair run (absent and changed files).
#include <string>

#include "client/run_control.hpp"
#include "client/transfer_session.hpp"
#include "config/launcher_config.hpp"
#include "platform/http_client.hpp"
#include "core/result.hpp"

namespace nk {

// "Скачано новых файлов: N", or the first failure in manifest order. A file that fails its
// digest check is named: "SHA256 не совпал после загрузки: <path>". A client folder that was
// absent (its parent present) is created, and the answer ends with kClientFolderCreated.
// Both runs hold the client folder's lock, report their phases to `control` and answer
// kRunStopped once it is cancelled, leaving partial files for the next run.
Result<std::string> download_missing_files(const LauncherConfig& cfg, const TransferOptions& options = {},
                                           RunControl& control = no_run_control());

// "Починено / обновлено файлов: N", or the first failure.
Result<std::string> repair_client(const LauncherConfig& cfg, const TransferOptions& options = {},
                                  RunControl& control = no_run_control());

}  // namespace nk
