#include "client/verifier.hpp"

#include <memory>
#include <system_error>

#include "client/manifest_paths.hpp"
#include "core/files.hpp"
#include "core/saturating.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "platform/file.hpp"

namespace nk {
namespace {

constexpr std::size_t kChunkSize = 1024 * 1024;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool attributes_readable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return fail(file.error());
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunkSize);
  Sha256 hash;
  for (;;) {
    auto got = file->read(buffer.get(), kChunkSize);
    if (!got) {
      (void)file->close();
      return fail(got.error());
    }
    if (*got == 0) break;
    hash.update(buffer.get(), *got);
  }
  (void)file->close();
  return hash.finish_hex();
}

bool digest_matches(std::string_view computed_hex, std::string_view expected) {
  expected = trim_unicode_whitespace(expected);
  if (expected.size() != 64 || computed_hex.size() != 64) return false;
  for (std::size_t i = 0; i < 64; ++i) {
    if (!is_hex_digit(expected[i]) || !is_hex_digit(computed_hex[i])) return false;
    if (lower_ascii(expected[i]) != lower_ascii(computed_hex[i])) return false;
  }
  return true;
}

Result<EntryState> classify_entry(std::string_view client_dir, const ManifestFile& entry) {
  auto target = join_client_path(client_dir, normalize_manifest_path(entry.path));
  if (!target) return fail(target.error());
  const auto path = fs_path(*target);
  if (!attributes_readable(path)) return EntryState::Missing;
  auto digest = file_sha256_hex(path);
  if (!digest) return fail(digest.error());
  return digest_matches(*digest, entry.sha256) ? EntryState::Ok : EntryState::Modified;
}

Json to_json(const VerifyReport& report) {
  Json out = Json::object();
  out["totalFiles"] = report.total_files;
  out["missing"] = report.missing;
  out["modified"] = report.modified;
  out["ok"] = report.ok;
  out["bytesToDownload"] = report.bytes_to_download;
  out["message"] = report.message ? Json(*report.message) : Json(nullptr);
  return out;
}

Result<VerifyReport> verify_client(const LauncherConfig& cfg) {
  return verify_client(cfg, http::options_with_time_limit(http::kManifestTimeLimit));
}

Result<VerifyReport> verify_client(const LauncherConfig& cfg, const http::Options& manifest_options,
                                   RunControl& control) {
  VerifyReport report;
  if (!attributes_readable(fs_path(cfg.client_dir))) {
    report.message = std::string(kClientDirNotFound);
    return report;
  }
  auto manifest = fetch_manifest(cfg.manifest_url, manifest_options);
  if (!manifest) return fail(manifest.error());
  RunProgress progress;
  progress.phase = RunPhase::Checking;
  progress.files_total = manifest->files.size();
  for (const ManifestFile& entry : manifest->files) {
    if (control.cancelled()) return fail(std::string(kRunStopped));
    progress.current = {entry.path};
    control.report(progress);
    auto state = classify_entry(cfg.client_dir, entry);
    if (!state) return fail(state.error());
    switch (*state) {
      case EntryState::Missing:
        ++report.missing;
        report.bytes_to_download = saturating_add(report.bytes_to_download, entry.size.value_or(0));
        break;
      case EntryState::Modified:
        ++report.modified;
        report.bytes_to_download = saturating_add(report.bytes_to_download, entry.size.value_or(0));
        break;
      case EntryState::Ok: ++report.ok; break;
    }
    ++progress.files_done;
  }
  progress.current.clear();
  control.report(progress);
  control.flush();
  report.total_files = manifest->files.size();
  return report;
}

}  // namespace nk
