/*
 * Maps each key to the first index claimed with it, through a table of hashes and a second table
 * for keys that lost their hash to another. SameFileEntries puts manifest paths through
 * manifest_file_key before they get there, so a refused path claims nothing.
 */
#include "client/folder/first_entries.hpp"

#include "client/folder/manifest_paths.hpp"
#include "core/xxhash64.hpp"

namespace nk {

std::uint64_t FirstEntries::xxh64_of(std::string_view key) {
  Xxh64 hash;
  hash.update(key.data(), key.size());
  return hash.finish();
}

std::size_t FirstEntries::claim(std::string_view key, std::size_t index) {
  const auto [first, inserted] = by_hash_.try_emplace(hash_(key), index);
  // Say keys A (index 0) and B (index 3) share a hash: A keeps the hash slot and B goes to
  // collided_, so B again at index 5 still answers 3.
  if (inserted || key_of_(first->second) == key) return first->second;
  if (const auto collided = collided_.find(key); collided != collided_.end()) return collided->second;
  return collided_.emplace(std::string(key), index).first->second;
}

std::optional<std::size_t> FirstEntries::find(std::string_view key) const {
  const auto first = by_hash_.find(hash_(key));
  // A key enters collided_ only when its hash is already taken, so a free hash proves the key was
  // never claimed.
  if (first == by_hash_.end()) return std::nullopt;
  if (key_of_(first->second) == key) return first->second;
  const auto collided = collided_.find(key);
  if (collided == collided_.end()) return std::nullopt;
  return collided->second;
}

SameFileEntries::SameFileEntries(PathOf path_of)
    // Only entries claimed before are asked for again, and their paths were accepted.
    : first_([path_of = std::move(path_of)](std::size_t i) { return manifest_file_key(path_of(i)).value_or(""); }) {}

Result<SameFileEntries::Claim> SameFileEntries::claim(std::string_view path, std::size_t index) {
  auto key = manifest_file_key(path);
  if (!key) return fail(std::move(key.error()));
  const std::size_t first = first_.claim(*key, index);
  return Claim{std::move(*key), first};
}

}  // namespace nk
