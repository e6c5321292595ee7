#pragma once
// The partial files in the client's temporary folder, listed once per run. The disk plan, the
// clean-up of parts no file continues and the continued run's figures all need them, and a
// look-up per planned file for each costs thousands of failed stats on a fresh install that has
// none.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/plan/update_plan.hpp"

namespace nk {

struct HeldParts {
  // A `.part` file's name → its size. Only regular files: a link is never followed.
  std::unordered_map<std::string, std::uint64_t> part_sizes;
  // Every name of the folder that the launcher writes for a part (`.part`, `.part.meta`).
  std::vector<std::string> part_names;

  // What the part of `file` holds towards it (never more than the file's size).
  [[nodiscard]] std::uint64_t held_for(const PlannedFile& file) const;
};

// One listing of `temp_folder`. A folder that is missing, or is a link, holds nothing: the run
// refuses such a folder before it writes there.
HeldParts list_held_parts(const std::filesystem::path& temp_folder);

}  // namespace nk
