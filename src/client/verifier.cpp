/*
 * Compares the client folder with the fetched manifest and counts the manifest's entries by state.
 * The folder is looked at first, then the manifest is fetched, and the check of entry i in the
 * classified list is paired with file i of the manifest to build the totals. An unreadable client
 * folder still gives a successful report, with a message and zero counts, while a failed fetch, a
 * failed classification or a stop comes back as an error.
 */
#include "client/verifier.hpp"

#include <limits>
#include <memory>
#include <system_error>

#include "client/folder/folder_exists.hpp"
#include "core/saturating.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "core/text.hpp"
#include "platform/file.hpp"

namespace nk {
Json to_json(const VerifyReport& report) {
  Json out = Json::object();
  out["totalFiles"] = report.total_files;
  out["missing"] = report.missing;
  out["modified"] = report.modified;
  out["ok"] = report.ok;
  // Only when some file is held: the answer's shape is otherwise the one every caller knows.
  if (report.in_use > 0) {
    out["inUse"] = report.in_use;
    out["inUseText"] = report.in_use_text.value_or("");
  }
  out["bytesToDownload"] = report.bytes_to_download;
  out["message"] = report.message ? Json(*report.message) : Json(nullptr);
  return out;
}

Result<VerifyReport> verify_client(const LauncherConfig& cfg) {
  RunControl unwatched;  // nobody listens, nobody stops it
  return verify_client(cfg, platform::http::options_with_time_limit(platform::http::kManifestTimeLimit), unwatched);
}

Result<VerifyReport> verify_client(const LauncherConfig& cfg, const platform::http::Options& manifest_options,
                                   RunControl& control, CheckMode mode, unsigned threads) {
  VerifyReport report;
  if (!attributes_readable(platform::fs_path(cfg.client_dir))) {
    report.message = std::string(kClientDirNotFound);
    return report;
  }
  // The wait for the manifest is a wait of the check as any other: a stop ends it.
  platform::http::Options fetch_options = manifest_options;
  fetch_options.stop = [&control, outer = manifest_options.stop] {
    return control.cancelled() || (outer && outer());
  };
  auto fetched = fetch_manifest(cfg.manifest_url, fetch_options);
  // Asked before the fetch result is unwrapped, since a stop can itself make the fetch fail and
  // would otherwise be reported as a download error.
  if (control.cancelled()) return fail(std::string(kRunStopped));
  NK_TRY_VALUE(manifest, std::move(fetched));
  report.check_spread_seconds = manifest.check_spread_seconds;
  NK_TRY_VALUE(checks, classify_entries(cfg.client_dir, manifest.files, mode, control, threads));
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const EntryCheck& check = checks.entries[i];
    // Only the entry that decided its own state brings bytes. If entries 0 and 2 name one modified
    // file of 100 bytes, both have decided_by 0, so modified grows by 2 but bytes_to_download by
    // 100. A file listed without a size adds 0.
    const std::uint64_t size = check.decided_by == i ? manifest.files[i].size.value_or(0) : 0;
    switch (check.state) {
      case EntryState::Missing:
        ++report.missing;
        report.bytes_to_download = saturating_add(report.bytes_to_download, size);
        break;
      case EntryState::Modified:
        ++report.modified;
        report.bytes_to_download = saturating_add(report.bytes_to_download, size);
        break;
      case EntryState::Ok: ++report.ok; break;
      case EntryState::InUse:
        ++report.in_use;
        // Looked up under the deciding entry's index, so a repeated entry finds the text too.
        if (!report.in_use_text) report.in_use_text = checks.in_use.at(check.decided_by);
        break;
    }
  }
  report.total_files = manifest.files.size();
  return report;
}

}  // namespace nk
