#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/entry_check.hpp"
#include "client/manifest.hpp"
#include "client/run_control.hpp"
#include "config/launcher_config.hpp"
#include "game/client_folder.hpp"
#include "platform/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

// True when the file system can report the attributes of `path` (following links): what
// "exists" means for the client folder and for every target. A plain file counts.
bool attributes_readable(const std::filesystem::path& path);

// The SHA-256 of the file's whole content, 64 lower-case hex digits. Reads in 1 MiB chunks
// through one heap buffer (never the stack: commands may run on a 1 MiB main-thread stack).
// A FIFO, socket or device is not read: it fails with kNotARegularFile.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// One entry on its own, read on the calling thread (a FIFO, socket or device counts as
// Modified). classify_entries checks a whole manifest.
Result<EntryState> classify_entry(std::string_view client_dir, const ManifestFile& entry);

struct VerifyReport {
  std::uint64_t total_files = 0;
  std::uint64_t missing = 0;
  std::uint64_t modified = 0;
  std::uint64_t ok = 0;
  std::uint64_t bytes_to_download = 0;
  std::optional<std::string> message;
};

Json to_json(const VerifyReport& report);

Result<VerifyReport> verify_client(const LauncherConfig& cfg);
// Reports the checking phase to `control` and answers kRunStopped once it is cancelled.
// Entries that name a file an earlier entry already named count as that entry counts, and add
// nothing more to bytesToDownload (a run installs the file once).
Result<VerifyReport> verify_client(const LauncherConfig& cfg, const http::Options& manifest_options,
                                   RunControl& control = no_run_control(), CheckMode mode = CheckMode::Full,
                                   unsigned threads = 0);

}  // namespace nk
