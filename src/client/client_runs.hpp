#pragma once
// The download run (absent files only) and the repair run (absent and changed files).
#include <string>

#include "client/control/run_control.hpp"
#include "client/transfer/transfer_session.hpp"
#include "config/launcher_config.hpp"
#include "platform/http_client.hpp"
#include "core/result.hpp"

namespace nk {

// "Скачано новых файлов: N", or the first failure in manifest order. A file that fails its
// digest check is named: "SHA256 не совпал после загрузки: <path>". An absent client folder is
// created (prepare_client_folder: with its parents when it is the default folder, else only
// when its parent exists), and the answer ends with kClientFolderCreated.
// Every run holds the client folder's lock, reports its phases to `control` and answers
// kRunStopped once it is cancelled, leaving partial files for the next run.
Result<std::string> download_missing_files(const LauncherConfig& cfg, const TransferOptions& options,
                                           RunControl& control);

// What "Скачать клиент" and "Обновить" run: absent files and files that differ from the
// manifest are installed, so an update leaves no changed file behind. A file whose status is
// what an earlier check saw is taken as that check found it without being read (the quick
// check), so updating a large client reads only what changed. "Скачано и обновлено файлов: N".
Result<std::string> update_client(const LauncherConfig& cfg, const TransferOptions& options,
                                  RunControl& control);

// "Починено / обновлено файлов: N", or the first failure. Reads every present file.
Result<std::string> repair_client(const LauncherConfig& cfg, const TransferOptions& options,
                                  RunControl& control);

// The same runs for a caller without a page: nobody follows them, nobody stops them.
Result<std::string> download_missing_files(const LauncherConfig& cfg, const TransferOptions& options = {});
Result<std::string> update_client(const LauncherConfig& cfg, const TransferOptions& options = {});
Result<std::string> repair_client(const LauncherConfig& cfg, const TransferOptions& options = {});

}  // namespace nk
