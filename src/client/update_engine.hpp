#pragma once
// The transfer and commit stages of one run, joined: planned files are fetched and installed,
// and the run learns how many were installed and which entry failed first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "client/control/run_control.hpp"
#include "client/transfer/transfer_session.hpp"
#include "client/plan/install_target.hpp"
#include "client/plan/update_plan.hpp"

namespace nk {

struct InstallOutcome {
  std::uint64_t installed = 0;
  std::optional<EntryFailure> failure;  // the earliest in manifest order
  bool stopped = false;
};

InstallOutcome install_planned(const InstallTarget& where, std::span<const PlannedFile> work,
                               const TransferOptions& options, RunControl& control);

}  // namespace nk
