/*
 * Sorts one listing of the temporary folder into part names and sizes, so later look-ups need no
 * disk access.
 */
#include "client/plan/held_parts.hpp"

#include <algorithm>
#include <system_error>

#include "client/folder/own_names.hpp"

namespace nk {
namespace fs = std::filesystem;

std::uint64_t HeldParts::held_for(const PlannedFile& file) const {
  const auto part = part_sizes.find(part_file_name(file.relative));
  if (part == part_sizes.end()) return 0;
  // A 120-byte part of a 100-byte file counts as 100; without a planned size the whole part
  // counts.
  return std::min(part->second, file.size.value_or(part->second));
}

HeldParts list_held_parts(const fs::path& temp_folder) {
  HeldParts held;
  std::error_code ec;
  if (fs::symlink_status(temp_folder, ec).type() != fs::file_type::directory) return held;
  for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    const bool part = name.ends_with(".part");
    if (!part && !name.ends_with(".part.meta")) continue;
    // Kept apart from `ec`, which would end the loop: a part whose size cannot be read stays
    // listed by name but counts as 0 bytes held.
    std::error_code ignored;
    if (part && it->symlink_status(ignored).type() == fs::file_type::regular) {
      const std::uint64_t size = it->file_size(ignored);
      if (!ignored) held.part_sizes.emplace(name, size);
    }
    held.part_names.push_back(std::move(name));
  }
  return held;
}

}  // namespace nk
