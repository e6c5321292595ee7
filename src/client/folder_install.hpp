#pragma once
// "Install this manifest into this folder": the one sequence behind the client's runs and the
// launcher's update of its own files. The plan, the partial files already there, the disk
// space, the launcher's own temporary folder, the removal of parts nothing continues, then the
// deltas, transfers and commits.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/check/entry_check.hpp"
#include "client/control/run_control.hpp"
#include "client/control/run_failure.hpp"
#include "client/manifest/manifest.hpp"
#include "client/plan/update_plan.hpp"
#include "client/transfer/transfer_session.hpp"

namespace nk {

struct FolderInstall {
  std::filesystem::path folder;
  std::string_view folder_text;  // the folder as its owner names it; targets are joined from it
  std::string_view patch_base_url;
  std::uint64_t max_bytes_per_second = 0;  // 0: no cap
  PlanKind kind = PlanKind::MissingAndChanged;
  CheckMode mode = CheckMode::Full;
  // A refused entry ends the install before anything is fetched (every file or none);
  // otherwise the entries before it are installed and it is the install's failure.
  bool all_or_nothing = false;
  // The download record that a later run continues, kept under this fingerprint of the
  // manifest (manifest_fingerprint); none keeps no record.
  std::optional<std::uint64_t> record_fingerprint;
};

// Why nothing was installed: stopped, or refused before the first transfer.
struct InstallRefusal {
  enum class Why { Stopped, EntryRefused, NoRoom, OwnFolder };
  Why why = Why::Stopped;
  std::string text;  // the text of its cause, unchanged (none when stopped)
};

struct FolderInstallDone {
  std::uint64_t installed = 0;
  // The earliest failure in manifest order, its text as a run answers it (entry_failure_text).
  std::optional<EntryFailure> failure;
  std::filesystem::path temp_folder;
};

// The manifest is taken over and let go once planned: a manifest of many files would be held
// beside the plan otherwise.
std::expected<FolderInstallDone, InstallRefusal> install_into_folder(const FolderInstall& request, ManifestDoc manifest,
                                                                     const TransferOptions& options,
                                                                     RunControl& control);

}  // namespace nk
