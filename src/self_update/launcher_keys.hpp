#pragma once
// The keys that may sign the launcher's own releases: pinned apart from the game manifest's
// keys, so that whoever holds the key that publishes game files cannot replace the launcher.
// Two slots, the current key and its successor, in the manifest keys' text form.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/ed25519.hpp"

namespace nk {

// Fixed from the build setting before any command runs and read-only afterwards. Empty (the
// default): the launcher never updates itself.
Status pin_launcher_keys(std::string_view list);
const std::vector<platform::Ed25519PublicKey>& pinned_launcher_keys();

}  // namespace nk
