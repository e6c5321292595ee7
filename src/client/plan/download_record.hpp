#pragma once
// What a run set out to install, kept in the client's temporary folder until it has installed
// it. A run that continues it (after "Пауза", "Отмена", a crash or a closed window) reports the
// same totals, with what earlier runs already installed counted as done, so the progress a
// player sees never goes back; and the next start of the launcher can say that a download was
// interrupted. A record of another manifest, or one that cannot be read, is simply replaced.
#include <cstdint>
#include <filesystem>
#include <optional>

#include <span>

#include "client/manifest/manifest.hpp"
#include "client/plan/held_parts.hpp"
#include "client/plan/update_plan.hpp"

namespace nk {

inline constexpr std::string_view kDownloadRecordName = "download-run.json";

struct DownloadTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// What the totals of this run hold beyond its own work: the files and bytes of the download it
// continues that are installed already.
struct DownloadStart {
  std::uint64_t files_before = 0;
  std::uint64_t bytes_before = 0;
  bool continued = false;
};

// Tells the file lists of two manifests apart (paths and digests, in order).
std::uint64_t manifest_fingerprint(const ManifestDoc& manifest);

// Continues the recorded download when it is of the same manifest and holds at least the work
// left; otherwise records `left` as a new one. A failure to write the record fails nothing.
DownloadStart begin_download(const std::filesystem::path& temp_folder, std::uint64_t fingerprint, DownloadTotals left);

// The run installed everything: the record goes.
void finish_download(const std::filesystem::path& temp_folder);

// What the partial files of `work` already hold: the start of a continued run's figures. A
// part its transfer cannot continue is fetched again while the figures hold still (a run's
// control never reports less within a phase), so the bar a player sees never goes back.
std::uint64_t continued_part_bytes(const HeldParts& held, std::span<const PlannedFile> work);

// The totals of a download that was started in `client_dir` and has not finished.
std::optional<DownloadTotals> interrupted_download(const std::filesystem::path& client_dir);

}  // namespace nk
