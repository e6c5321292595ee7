/*
 * Turns a client folder into a manifest in two stages, a walk that gathers files and a pass that
 * hashes them. The walk reads names, types and sizes, and collects faults as lines of text instead
 * of stopping at the first. Hashing starts once the sorted candidates have also been compared with
 * each other for clashing names and no fault is left, so a long hash run is not spent on a folder
 * that would be refused. The finished document is turned into text by a separate call, which
 * leaves room to change its entries in between.
 */
#include "manifest_builder.hpp"

#include "chunk_publisher.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "client/folder/first_entries.hpp"
#include "client/folder/manifest_paths.hpp"
#include "client/check/entry_check.hpp"
#include "platform/files.hpp"
#include "core/json.hpp"
#include "platform/os_error.hpp"
#include "core/text.hpp"

namespace nk::tools {
namespace fs = std::filesystem;

namespace {

// The launcher creates the first two inside the client folder, the publisher the third beside
// the files it serves; none of them is part of the client.
bool is_launcher_folder(const fs::path& name) {
  return name == ".tmp_download" || name == "_backup_before_update" || name == kChunkFolderName;
}

// Why the launcher could not take `relative` as a manifest path, or empty when it can.
std::string refusal(const std::string& relative) {
  if (!is_valid_utf8(relative)) return "the name is not valid UTF-8";
  // On POSIX systems a backslash is an ordinary name character and generic_string() leaves it
  // alone, so `a\b.txt` can arrive here as one file name.
  if (relative.find('\\') != std::string::npos) {
    return "the launcher reads \"\\\" in a path as a folder separator";
  }
  // Windows' name rules wherever this runs: the client must unpack on every player's system.
  if (auto checked = check_manifest_path(relative, NameRules::Windows); !checked) {
    return fmt::format("the launcher refuses this path ({})", checked.error());
  }
  return {};
}

struct Candidate {
  std::string path;
  fs::path file;
  std::uint64_t size = 0;
  bool executable = false;
};

}  // namespace

Result<ManifestDoc> build_manifest(const fs::path& client_dir, const BuildOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(client_dir, ec)) {
    return fail(fmt::format("{}: not a folder{}", platform::path_text(client_dir), ec ? ": " + platform::os_error_text(ec) : ""));
  }
  // Stays empty when the excluded file lies outside the folder. With the root /srv/client,
  // /srv/client/out/m.json gives `out/m.json`, while /srv/m.json gives `../m.json`, whose first
  // part `..` rules it out. weakly_canonical also takes a file that does not exist yet.
  std::string excluded;
  if (!options.exclude_file.empty()) {
    const fs::path root = fs::weakly_canonical(client_dir, ec);
    const fs::path file = fs::weakly_canonical(options.exclude_file, ec);
    const fs::path relative = file.lexically_relative(root);
    if (!ec && !relative.empty() && *relative.begin() != "..") excluded = relative.generic_string();
  }

  std::vector<Candidate> candidates;
  std::vector<std::string> problems;
  fs::recursive_directory_iterator it(client_dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string relative = entry.path().lexically_relative(client_dir).generic_string();
    // Taken without following links, so a link to a folder does not pass for a folder below; it
    // goes on to the regular-file check and is reported.
    const fs::file_status own = entry.symlink_status(ec);
    if (ec) break;
    if (it.depth() == 0 && fs::is_directory(own) && is_launcher_folder(entry.path().filename())) {
      // Has to come before the loop's increment, which would otherwise descend into the folder.
      // Deeper folders of the same name are walked as usual.
      it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(own)) continue;
    // The manifest being written there, and its detached signature beside it.
    if (!excluded.empty() && (relative == excluded || relative == excluded + ".sig")) continue;

    // A separate error code: a broken link or unreadable file becomes one problem line, whereas an
    // error in `ec` ends the walk.
    std::error_code stat_ec;
    const fs::file_status target = entry.status(stat_ec);
    if (stat_ec) {
      problems.push_back(fmt::format("{}: {}", to_utf8_lossy(relative), platform::os_error_text(stat_ec)));
      continue;
    }
    if (!fs::is_regular_file(target)) {
      problems.push_back(fmt::format("{}: {}", to_utf8_lossy(relative),
                                     fs::is_directory(target) ? "a link to a folder is not followed"
                                                              : "not a regular file"));
      continue;
    }
    if (std::string why = refusal(relative); !why.empty()) {
      problems.push_back(fmt::format("{}: {}", to_utf8_lossy(relative), why));
      continue;
    }
    const std::uint64_t size = entry.file_size(stat_ec);
    if (stat_ec) {
      problems.push_back(fmt::format("{}: {}", relative, platform::os_error_text(stat_ec)));
      continue;
    }
    candidates.push_back({relative, entry.path(), size,
                          (target.permissions() & fs::perms::owner_exec) != fs::perms::none});
  }
  if (ec) return fail(fmt::format("{}: {}", platform::path_text(client_dir), platform::os_error_text(ec)));
  // Sorting first fixes which of two clashing names counts as the first: `Data/a` sorts before
  // `data/a`, so the second is the one reported.
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
  // Names that differ only in case or in trailing dots and spaces are one file on Windows: the
  // launcher would take the first of them for the file and skip the others.
  SameFileEntries same_file([&](std::size_t i) -> std::string_view { return candidates[i].path; });
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i].path;
    auto claimed = same_file.claim(path, i);
    if (!claimed) {
      problems.push_back(fmt::format("{}: {}", path, claimed.error()));
    } else if (claimed->first != i) {
      problems.push_back(fmt::format("{}: the same file as {} on Windows", path, candidates[claimed->first].path));
    }
  }
  if (!problems.empty()) {
    // Both the walk and the clash check add lines, and directory order is unspecified, so sorting
    // keeps the message the same between runs.
    std::sort(problems.begin(), problems.end());
    std::string text = "cannot publish these files:";
    for (const std::string& line : problems) text += "\n  " + line;
    return fail(std::move(text));
  }

  BuildProgress progress;
  progress.files_total = candidates.size();
  for (const Candidate& c : candidates) progress.bytes_total += c.size;

  ManifestDoc doc;
  doc.files.reserve(candidates.size());
  for (Candidate& c : candidates) {
    auto digest = file_sha256_hex(c.file);
    if (!digest) return fail(fmt::format("{}: {}", c.path, digest.error()));
    doc.files.push_back(ManifestFile{std::move(c.path), std::move(*digest), c.size, c.executable, {}});
    ++progress.files_done;
    progress.bytes_done += c.size;
    if (options.progress) options.progress(progress);
  }
  return doc;
}

std::string published_manifest_text(const ManifestDoc& doc) {
  return dump_compact(to_json(doc, ManifestForm::Published)) + "\n";
}

}  // namespace nk::tools
