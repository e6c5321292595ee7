/*
 * Keeps the launcher's pinned keys in one function-local static, which pin_launcher_keys replaces
 * as a whole and pinned_launcher_keys hands out by reference. A list that does not parse, or names
 * more than two keys, leaves the earlier keys in place.
 */
#include "self_update/launcher_keys.hpp"

#include "client/manifest/manifest_keys.hpp"

namespace nk {
namespace {

std::vector<platform::Ed25519PublicKey>& pinned_keys() {
  static std::vector<platform::Ed25519PublicKey> keys;
  return keys;
}

}  // namespace

Status pin_launcher_keys(std::string_view list) {
  auto keys = parse_manifest_key_list(list);
  if (!keys) return fail(keys.error());
  if (keys->size() > 2) return fail("at most two launcher keys (the current one and its successor)");
  pinned_keys() = std::move(*keys);
  return {};
}

const std::vector<platform::Ed25519PublicKey>& pinned_launcher_keys() { return pinned_keys(); }

}  // namespace nk
