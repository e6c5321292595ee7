#pragma once
// Which failure a run reports: of all the entries that failed, on whatever thread and in
// whatever order, the earliest in manifest order. A run reports the same failure however its
// work was shared out, as a run of one entry after the other would.
#include <cstddef>
#include <optional>
#include <string>

namespace nk {

// A failure tied to the manifest entry it belongs to.
struct EntryFailure {
  std::size_t index = 0;  // position in the manifest
  std::string text;
  bool digest_mismatch = false;
  bool operator==(const EntryFailure&) const = default;
};

// Keeps `offered` in `held` when it belongs to an earlier entry than the one held; of two for
// the same entry the one held first stays.
void keep_earliest(std::optional<EntryFailure>& held, std::optional<EntryFailure> offered);

}  // namespace nk
