#pragma once
// The transfer stage of a run: one HTTP session fetches the planned files, several at once,
// over reused connections, continuing broken transfers where they stopped and retrying
// transient failures; every file whose digest matches goes on to the commit stage.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "client/control/run_control.hpp"
#include "client/plan/update_plan.hpp"
#include "platform/http_client.hpp"

namespace nk {

struct TransferOptions {
  platform::http::Options manifest = platform::http::options_with_time_limit(platform::http::kManifestTimeLimit);
  platform::http::Options files = platform::http::file_transfer_options();
  // Transfers at once across files. Measured at 50 ms RTT (2,000 files): 2 -> 57 s, 4 -> 29 s,
  // 8 -> 16 s; on loopback the three are alike.
  std::size_t parallel = 8;
  // Attempts per file when they fail transiently (refused or reset connections, time-outs,
  // 5xx, 408, 429); the pause before the next one doubles each time, or follows Retry-After.
  int attempts = 3;
  // Attempts per file in all, however far each moved it on: a server that answers a byte at a
  // time is given up on too.
  int most_attempts = 10;
  std::chrono::milliseconds retry_pause{1000};

  // The pause before the next attempt after `failures` in a row (at least 1).
  std::chrono::milliseconds pause_after(int failures, std::optional<std::chrono::seconds> retry_after) const;
  // The body time limit of an exchange of `bytes` under a cap of `max_bytes_per_second` (0: no
  // cap, the usual limit): under a cap a large body may take longer than the usual limit, so it
  // gets twice what the cap allows on top.
  std::chrono::milliseconds body_time_limit(std::uint64_t bytes, std::uint64_t max_bytes_per_second) const;
};

// Statuses that a later attempt may not meet: 5xx, 408 and 429.
bool is_transient_status(long status);

// "Размер файла больше указанного в manifest: <path>"
std::string oversize_text(std::string_view relative);

// "Сервер отвечает слишком медленно: <path>"
std::string too_slow_text(std::string_view relative);

struct TransferJobs {
  std::string_view patch_base_url;
  std::filesystem::path temp_folder;
  std::span<const PlannedFile> work;
  std::uint64_t max_bytes_per_second = 0;  // 0: no cap
  // Files and their bytes that the run handled before this stage, so progress goes on from them.
  std::size_t files_before = 0;
  std::uint64_t bytes_before = 0;
};

struct TransferHooks {
  // A file whose digest matched; its part file is closed.
  std::function<void(const PlannedFile&, const std::filesystem::path& part)> verified;
  // Index of the earliest entry that failed elsewhere (the commit stage), or SIZE_MAX: later
  // entries are no longer started, and their running transfers end.
  std::function<std::size_t()> failed_elsewhere;
  // Files installed so far, for progress.
  std::function<std::uint64_t()> installed;
};

struct TransferOutcome {
  std::optional<EntryFailure> failure;  // the earliest in manifest order
  bool stopped = false;
};

TransferOutcome transfer_files(const TransferJobs& jobs, const TransferOptions& options, const TransferHooks& hooks,
                               RunControl& control);

}  // namespace nk
