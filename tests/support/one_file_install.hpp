#pragma once
// Installs one client file through the stages of a run (plan, transfer, commit) without a
// manifest: for tests that look at one file's transfer and commit. The launcher itself always
// installs through a run (client/client_runs.hpp).
#include <string>
#include <string_view>

#include "client/transfer/transfer_session.hpp"
#include "config/launcher_config.hpp"
#include "platform/http_client.hpp"
#include "core/result.hpp"

namespace nk::test {

// Downloads `relative_path` from `patchBaseUrl` into `.tmp_download`, hashing it on the way,
// checks the digest, backs up an existing target under `_backup_before_update/<stamp>/` and
// renames the new file into place: the plan, transfer and commit stages of a run, for one
// file. The body is streamed to disk (memory does not grow with the file) and flushed before
// the rename, so a crash leaves the old file or the new one. Holds the client folder's lock.
Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable = false);
Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable,
                     const platform::http::Options& file_options);
Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable, const TransferOptions& options);
Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable, const TransferOptions& options,
                     RunControl& control);

}  // namespace nk::test
