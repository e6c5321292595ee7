#pragma once
// A changed file rebuilt from what the player already has: the new version's chunk index is
// matched against the present file, the missing chunks are fetched with range requests into
// the published file, and the new content is assembled in the part file, where the usual
// digest check decides.
#include <functional>
#include <string_view>

#include "client/chunks/chunk_index.hpp"
#include "client/chunks/whole_file_reason.hpp"
#include "client/control/run_control.hpp"
#include "client/plan/install_target.hpp"
#include "client/transfer/transfer_session.hpp"
#include "client/plan/update_plan.hpp"
#include "core/result.hpp"

namespace nk {

enum class DeltaOutcome {
  Assembled,  // the part file holds the new content and matches its digest
  WholeFile,  // not possible or not worth it: download the whole file (nothing left behind)
  Mismatch,   // assembled, but the digest refused it (a tampered index or range body)
};

struct DeltaAnswer {
  DeltaOutcome outcome = DeltaOutcome::WholeFile;
  WholeFileReason why = WholeFileReason::NoIndex;  // of WholeFile
};

// Whether a delta may be tried for `file`: the one place a run decides it before any request.
// It needs chunks from somewhere: the player's copy of the file, or other files whose chunks
// are known (then even a missing file can be built). Nothing when it may, else why not.
std::optional<WholeFileReason> delta_refusal(const PlannedFile& file);

// The new content goes to the file's place in the temporary folder; `assembled` learns how
// many bytes of it are written as they are. Ends early only when stopped.
Stoppable<DeltaAnswer> try_delta_update(const PlannedFile& file, const InstallTarget& where,
                                     const TransferOptions& options, RunControl& control,
                                     const std::function<void(std::uint64_t)>& assembled);

}  // namespace nk
