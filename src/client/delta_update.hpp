#pragma once
// A changed file rebuilt from what the player already has: the new version's chunk index is
// matched against the present file, the missing chunks are fetched with range requests into
// the published file, and the new content is assembled in the part file, where the usual
// digest check decides.
#include <filesystem>
#include <string_view>

#include "client/run_control.hpp"
#include "client/update_plan.hpp"
#include "core/result.hpp"
#include "platform/http_client.hpp"

namespace nk {

enum class DeltaOutcome {
  Assembled,  // the part file holds the new content and matches its digest
  WholeFile,  // not possible or not worth it: download the whole file (nothing left behind)
  Mismatch,   // assembled, but the digest refused it (a tampered index or range body)
};

// `part` is the file's place in the temporary folder. Fails only with kRunStopped.
Result<DeltaOutcome> try_delta_update(const PlannedFile& file, std::string_view patch_base_url,
                                      const std::filesystem::path& part, const http::Options& options,
                                      RunControl& control);

}  // namespace nk
