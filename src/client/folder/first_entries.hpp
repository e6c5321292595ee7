#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <unordered_map>

#include "core/result.hpp"

namespace nk {

// Which entry of a manifest first names each place: the first in manifest order wins over
// the aliases after it. Only a 64-bit hash of each key is held, not the key itself: a manifest
// of a hundred thousand files would hold every key a second time otherwise. When a hash comes
// again, the earlier entry's key is made once more (`key_of`) to tell an alias from two keys
// that share a hash; such keys are then held whole.
class FirstEntries {
 public:
  using KeyOf = std::function<std::string(std::size_t index)>;
  using Hash = std::uint64_t (*)(std::string_view key);
  static std::uint64_t xxh64_of(std::string_view key);
  // `hash` is for tests that need keys whose hashes collide.
  explicit FirstEntries(KeyOf key_of, Hash hash = xxh64_of) : key_of_(std::move(key_of)), hash_(hash) {}

  // The first entry with `key`: `index` itself when no earlier one has it.
  std::size_t claim(std::string_view key, std::size_t index);
  std::optional<std::size_t> find(std::string_view key) const;

 private:
  KeyOf key_of_;
  Hash hash_;
  std::unordered_map<std::uint64_t, std::size_t> by_hash_;
  std::map<std::string, std::size_t, std::less<>> collided_;
};

// Which entries of a manifest name the same file: the one rule for it. Paths that spell one
// file ("a/b", "a\\b", "./a//b", "a/b/", "A/B") share an alias key (manifest_file_key), and of
// the entries with one key the first in manifest order is the file.
class SameFileEntries {
 public:
  // The path of an earlier entry, asked for again only when two keys share a hash.
  using PathOf = std::function<std::string_view(std::size_t index)>;
  explicit SameFileEntries(PathOf path_of);

  struct Claim {
    std::string key;
    std::size_t first = 0;  // the first entry naming the file: `index` itself when none before
  };
  // Entry `index` with `path`, claimed in manifest order. Fails with the path rules' text.
  Result<Claim> claim(std::string_view path, std::size_t index);
  // The first entry claimed with `key`.
  std::optional<std::size_t> find(std::string_view key) const { return first_.find(key); }

 private:
  FirstEntries first_;
};

}  // namespace nk
