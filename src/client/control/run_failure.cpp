/*
 * Folds failures into one slot without locking; threads sharing it must lock.
 */
#include "client/control/run_failure.hpp"

namespace nk {

void keep_earliest(std::optional<EntryFailure>& held, std::optional<EntryFailure> offered) {
  // An empty offer changes nothing; index 3 replaces a held 5.
  if (offered && (!held || offered->index < held->index)) held = std::move(offered);
}

}  // namespace nk
