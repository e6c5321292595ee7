#pragma once
// Where a run installs: the server it fetches from, the client folder and its temporary folder,
// the cap on its rate, and what the download it continues already holds.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace nk {

struct InstallTarget {
  std::string_view patch_base_url;
  std::filesystem::path client_dir;
  std::filesystem::path temp_folder;
  std::uint64_t max_bytes_per_second = 0;
  // Of the download this run continues, already installed: counted as done in every report,
  // with the totals those of the whole download.
  std::uint64_t files_before = 0;
  std::uint64_t bytes_before = 0;
  // Bytes the partial files of this run's work hold: the first report counts them, so a
  // continued download starts where the last one stopped.
  std::uint64_t bytes_in_parts = 0;
};

}  // namespace nk
