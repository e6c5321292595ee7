/*
 * Remembers how large a download was when it began, so that a later run can tell how much is
 * already done. The record holds the manifest's fingerprint and the starting totals, and is not
 * updated as files arrive. Beginning a download either continues a matching record or replaces it,
 * and finishing removes it. An unreadable record counts as absent.
 */
#include "client/plan/download_record.hpp"

#include <fmt/format.h>

#include <system_error>

#include "client/folder/own_names.hpp"
#include "core/json.hpp"
#include "core/xxhash64.hpp"
#include "platform/files.hpp"

namespace nk {
namespace fs = std::filesystem;

namespace {

struct Record {
  std::string manifest;
  DownloadTotals totals;
};

std::optional<Record> read_record(const fs::path& temp_folder) {
  auto text = platform::read_whole_file(temp_folder / kDownloadRecordName);
  if (!text) return std::nullopt;
  auto json = parse_json_strict(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const Json& doc = *json;
  if (!doc.contains("manifest") || !doc["manifest"].is_string()) return std::nullopt;
  if (!doc.contains("files") || !doc["files"].is_number_unsigned()) return std::nullopt;
  if (!doc.contains("bytes") || !doc["bytes"].is_number_unsigned()) return std::nullopt;
  return Record{doc["manifest"].get<std::string>(), {doc["files"].get<std::uint64_t>(), doc["bytes"].get<std::uint64_t>()}};
}

}  // namespace

std::uint64_t manifest_fingerprint(const ManifestDoc& manifest) {
  Xxh64 hash;
  for (const ManifestFile& file : manifest.files) {
    // The separators keep neighbouring texts apart, so "ab" then "c" hashes differently from "a"
    // then "bc". File order also affects the result.
    hash.update(file.path.data(), file.path.size() + 1);  // with the terminating zero as separator
    const std::string digest = file.sha256.text();
    hash.update(digest.data(), digest.size());
    hash.update("\n", 1);
  }
  return hash.finish();
}

DownloadStart begin_download(const fs::path& temp_folder, std::uint64_t fingerprint, DownloadTotals left) {
  const std::string mine = fmt::format("{:016x}", fingerprint);
  if (auto record = read_record(temp_folder);
      record && record->manifest == mine && record->totals.files >= left.files && record->totals.bytes >= left.bytes) {
    // The >= tests above keep these unsigned subtractions from wrapping. A record of 10 files and
    // 1000 bytes with 4 and 300 left gives 6 and 700 done.
    return {record->totals.files - left.files, record->totals.bytes - left.bytes, true};
  }
  // With no work left, a record that did not match is stale and is removed.
  if (left.files == 0) {
    finish_download(temp_folder);
    return {};
  }
  const Json doc{{"manifest", mine}, {"files", left.files}, {"bytes", left.bytes}};
  (void)platform::write_file_atomically(temp_folder / kDownloadRecordName, dump_compact(doc));
  return {};
}

void finish_download(const fs::path& temp_folder) {
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ignored;
  fs::remove(temp_folder / kDownloadRecordName, ignored);
}

std::uint64_t continued_part_bytes(const HeldParts& held, std::span<const PlannedFile> work) {
  std::uint64_t total = 0;
  for (const PlannedFile& file : work) total += held.held_for(file);
  return total;
}

std::optional<DownloadTotals> interrupted_download(const fs::path& client_dir) {
  auto record = read_record(client_dir / kTempFolderName);
  if (!record) return std::nullopt;
  // These are the totals at the start, not what remains, and the fingerprint is not compared here.
  return record->totals;
}

}  // namespace nk
