#pragma once
// Installs one client file: the only code of the launcher that writes game files.
#include <string>
#include <string_view>

#include "client/transfer_session.hpp"
#include "config/launcher_config.hpp"
#include "platform/http_client.hpp"
#include "core/result.hpp"

namespace nk {

inline constexpr std::string_view kClientDirMissing = "client_dir не существует";
inline constexpr std::string_view kDigestMismatch = "SHA256 не совпал после загрузки";
inline constexpr std::string_view kTempFolderName = ".tmp_download";
inline constexpr std::string_view kBackupFolderName = "_backup_before_update";

// The temporary file's name for a relative path: the first 16 hex digits of the SHA-256 of
// the path text exactly as passed, then ".part" ("abc" -> "ba7816bf8f01cfea.part").
std::string part_file_name(std::string_view relative_path);

// `patch_base_url` without its trailing "/", one "/", the path with "\" turned into "/" and
// every byte of its segments but A-Z a-z 0-9 - . _ ~ percent-encoded ("a b?.pak" -> "a%20b%3F.pak"),
// the same on every system.
std::string file_address(std::string_view patch_base_url, std::string_view relative_path);

// Downloads `relative_path` from `patchBaseUrl` into `.tmp_download`, hashing it on the way,
// checks the digest, backs up an existing target under `_backup_before_update/<stamp>/` and
// renames the new file into place: the plan, transfer and commit stages of a run, for one
// file. The body is streamed to disk (memory does not grow with the file) and flushed before
// the rename, so a crash leaves the old file or the new one. Holds the client folder's lock.
Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable = false);
Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable,
                     const http::Options& file_options);
Status download_file(const LauncherConfig& cfg, std::string_view relative_path,
                     std::string_view expected_sha256, bool executable, const TransferOptions& options,
                     RunControl& control = no_run_control());

}  // namespace nk
