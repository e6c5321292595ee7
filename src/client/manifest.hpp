#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

struct ManifestFile {
  std::string path;
  std::string sha256;
  std::optional<std::uint64_t> size;
  // Set the execute permission on the installed file (POSIX); optional JSON boolean.
  bool executable = false;
};

struct ManifestDoc {
  std::vector<ManifestFile> files;
};

// Reads a manifest document; a failure is the reader's own detail ("missing field `sha256`").
Result<ManifestDoc> manifest_from_json(const Json& document);
Result<ManifestDoc> manifest_from_text(std::string_view body);

// The reply form: {"files":[{"path":..,"sha256":..,"size":..|null}]}, nothing else.
Json to_json(const ManifestDoc& manifest);

inline constexpr std::string_view kUndecodableBody = "error decoding response body";

struct ManifestTrust;

// GET the manifest (60 s for the response, 60 s more for the body) and read it. Every fetch of
// the launcher comes here: with pinned keys the body is first checked against its signature
// (launcher_manifest_trust()); the overload with `trust` lets a caller name its own keys.
Result<ManifestDoc> fetch_manifest(const std::string& manifest_url);
Result<ManifestDoc> fetch_manifest(const std::string& manifest_url, const http::Options& options);
Result<ManifestDoc> fetch_manifest(const std::string& manifest_url, const http::Options& options,
                                   const ManifestTrust& trust);

// The body of a 2xx answer, unread; "manifest HTTP 404 Not Found" for any other status.
Result<std::string> fetch_manifest_body(const std::string& manifest_url, const http::Options& options);

}  // namespace nk
