#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/manifest/manifest_digest.hpp"
#include "platform/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

struct ManifestFile {
  std::string path;
  ManifestDigest sha256;
  std::optional<std::uint64_t> size;
  // Set the execute permission on the installed file (POSIX); optional JSON boolean.
  bool executable = false;
  // Where the file's chunk index lies, relative to the patch files' address (delta updates);
  // optional JSON string, anything else is ignored like an unknown key. Held apart (and
  // shared with the plan's copy): most entries have none, and an empty optional text would
  // cost them 40 bytes each.
  std::shared_ptr<const std::string> chunks;
};

// The most `checkSpreadSeconds` a manifest may ask for: a day.
inline constexpr std::uint32_t kMostCheckSpreadSeconds = 86'400;

struct ManifestDoc {
  std::vector<ManifestFile> files;
  // Top-level `checkSpreadSeconds`: the launcher's automatic check (and the background download
  // that follows it) starts after a random wait of 0 to this many seconds, so that a release
  // does not bring every player to the server in the same minute. Optional: any value but a
  // whole number from 0 to kMostCheckSpreadSeconds is ignored like an unknown key, so an older
  // or a careless manifest stays readable; 0 is no wait.
  std::uint32_t check_spread_seconds = 0;
};

// Reads a manifest document; a failure is the reader's own detail ("missing field `sha256`").
Result<ManifestDoc> manifest_from_json(const Json& document);
Result<ManifestDoc> manifest_from_text(std::string_view body);

enum class ManifestForm {
  Reply,      // the command's answer: {"files":[{"path":..,"sha256":..,"size":..|null}]}, nothing else
  Published,  // what the server publishes: the reply form plus "executable": true where set,
              // "chunks" where set and "checkSpreadSeconds" when not 0
};
Json to_json(const ManifestDoc& manifest, ManifestForm form = ManifestForm::Reply);
// The reply form read straight from the text, entry by entry: a large manifest never stands as
// entries and as the answer at once. Fails as manifest_from_text does.
Result<Json> manifest_reply_from_text(std::string_view body);

inline constexpr std::string_view kUndecodableBody = "error decoding response body";

// A manifest body is refused beyond this size, as soon as the response announces more or
// that many bytes have arrived; 2,000 files take about 200 KB.
inline constexpr std::size_t kManifestSizeLimit = 64 * 1024 * 1024;
inline constexpr std::string_view kManifestTooLarge = "manifest larger than 64 MiB";

struct ManifestTrust;

// GET the manifest (60 s for the response, 60 s more for the body, at most kManifestSizeLimit
// bytes) and read it. Every fetch of the launcher comes here: with pinned keys the body is
// first checked against its signature (launcher_manifest_trust()); the overload with `trust`
// lets a caller name its own keys.
Result<ManifestDoc> fetch_manifest(const std::string& manifest_url);
Result<ManifestDoc> fetch_manifest(const std::string& manifest_url, const platform::http::Options& options);
Result<ManifestDoc> fetch_manifest(const std::string& manifest_url, const platform::http::Options& options,
                                   const ManifestTrust& trust);

// fetch_manifest's answer in the reply form, for the command of that name.
Result<Json> fetch_manifest_reply(const std::string& manifest_url);

// The body of a 2xx answer, unread; "manifest HTTP 404 Not Found" for any other status.
Result<std::string> fetch_manifest_body(const std::string& manifest_url, const platform::http::Options& options);

}  // namespace nk
