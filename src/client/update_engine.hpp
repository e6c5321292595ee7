#pragma once
// The transfer and commit stages of one run, joined: planned files are fetched and installed,
// and the run learns how many were installed and which entry failed first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "client/run_control.hpp"
#include "client/transfer_session.hpp"
#include "client/update_plan.hpp"

namespace nk {

struct InstallOutcome {
  std::uint64_t installed = 0;
  std::optional<EntryFailure> failure;  // the earliest in manifest order
  bool stopped = false;
};

struct InstallTarget {
  std::string_view patch_base_url;
  std::filesystem::path client_dir;
  std::filesystem::path temp_folder;
  std::uint64_t max_bytes_per_second = 0;
  // Of the download this run continues, already installed: counted as done in every report,
  // with the totals those of the whole download.
  std::uint64_t files_before = 0;
  std::uint64_t bytes_before = 0;
  // Bytes the partial files of this run's work hold: the first report counts them, so a
  // continued download starts where the last one stopped.
  std::uint64_t bytes_in_parts = 0;
};

InstallOutcome install_planned(const InstallTarget& where, std::span<const PlannedFile> work,
                               const TransferOptions& options, RunControl& control);

}  // namespace nk
