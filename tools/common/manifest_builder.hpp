#pragma once
// Builds the patch manifest of a client folder, for nk-manifest and nk-devserver. Paths are
// checked with the launcher's own path rules and files hashed with its own digest code, so a
// published manifest is always one the launcher accepts.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "client/manifest/manifest.hpp"
#include "core/result.hpp"

namespace nk::tools {

struct BuildProgress {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
};
using ProgressFn = std::function<void(const BuildProgress&)>;

struct BuildOptions {
  // A file inside the folder that is not published, such as the manifest being written there;
  // its signature file (the same name and ".sig") is not published either.
  std::filesystem::path exclude_file;
  ProgressFn progress;  // called after each hashed file
};

// Every regular file below `client_dir`, sorted by path (byte order of the UTF-8 text), with its
// digest, size and the owner's execute bit. The launcher's own folders `.tmp_download` and
// `_backup_before_update` at the top are skipped. Fails, before hashing anything, with one line
// per name that the launcher would refuse or misread.
Result<ManifestDoc> build_manifest(const std::filesystem::path& client_dir, const BuildOptions& options = {});

// The published form: compact {"files":[{"path","sha256","size"[,"executable":true]}]} and a newline.
std::string published_manifest_text(const ManifestDoc& doc);

}  // namespace nk::tools
