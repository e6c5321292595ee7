#include "client/folder/first_entries.hpp"

#include "core/xxhash64.hpp"

namespace nk {

std::uint64_t FirstEntries::xxh64_of(std::string_view key) {
  Xxh64 hash;
  hash.update(key.data(), key.size());
  return hash.finish();
}

std::size_t FirstEntries::claim(std::string_view key, std::size_t index) {
  const auto [first, inserted] = by_hash_.try_emplace(hash_(key), index);
  if (inserted || key_of_(first->second) == key) return first->second;
  if (const auto collided = collided_.find(key); collided != collided_.end()) return collided->second;
  return collided_.emplace(std::string(key), index).first->second;
}

std::optional<std::size_t> FirstEntries::find(std::string_view key) const {
  const auto first = by_hash_.find(hash_(key));
  if (first == by_hash_.end()) return std::nullopt;
  if (key_of_(first->second) == key) return first->second;
  const auto collided = collided_.find(key);
  if (collided == collided_.end()) return std::nullopt;
  return collided->second;
}

}  // namespace nk
