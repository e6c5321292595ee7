#pragma once
// What a checked launcher manifest means for this install: nothing newer, a newer release this
// install may take now, one it must take (the running version is below `minimumVersion`, which
// no rollout holds back), or one its rollout group may take only later.
#include <chrono>
#include <set>
#include <string>

#include "self_update/launcher_release.hpp"

namespace nk {

enum class LauncherOffer {
  UpToDate,   // not newer than the running launcher, or a release this install abandoned
  Available,  // newer, and this install's group is due
  Required,   // the running launcher is below minimumVersion
  Waiting,    // newer, but this install's group is due only at `opens`
};

struct LauncherOfferDecision {
  LauncherOffer offer = LauncherOffer::UpToDate;
  std::chrono::sys_seconds opens{};
};

// `abandoned`: releases that failed to start here; a withdrawn release is only ever replaced by
// a higher one, so such a version is never installed again.
LauncherOfferDecision decide_launcher_offer(const LauncherRelease& release, const LauncherVersion& running,
                                            const std::set<LauncherVersion>& abandoned, const std::string& install_id,
                                            std::chrono::sys_seconds now);

}  // namespace nk
