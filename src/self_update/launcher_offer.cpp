/*
 * Turns a checked release, the running version and the clock into one decision; the tests run in
 * order and the first that matches wins.
 */
#include "self_update/launcher_offer.hpp"

#include "self_update/install_id.hpp"

namespace nk {

LauncherOfferDecision decide_launcher_offer(const LauncherRelease& release, const LauncherVersion& running,
                                            const std::set<LauncherVersion>& abandoned, const std::string& install_id,
                                            std::chrono::sys_seconds now) {
  if (release.version <= running || abandoned.contains(release.version)) return {};
  if (release.minimum && running < *release.minimum) return {LauncherOffer::Required, now};
  if (release.rollout) {
    const auto opens = release.rollout->opens_for(rollout_group(install_id, release.rollout->groups));
    // The opening second itself counts as due: `now` equal to `opens` gives Available.
    if (now < opens) return {LauncherOffer::Waiting, opens};
  }
  return {LauncherOffer::Available, now};
}

}  // namespace nk
