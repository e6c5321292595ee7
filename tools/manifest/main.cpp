// nk-manifest: the server operator's patch-manifest tool.
//   nk-manifest build CLIENT_DIR [-o FILE] [-q]    writes the manifest of a client folder
//   nk-manifest check CLIENT_DIR MANIFEST [-q]     compares a folder with a manifest (file or URL)
// Paths, digests and the manifest reader are the launcher's own, so what this tool publishes the
// launcher accepts, and what it reports as different the launcher downloads.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/manifest.hpp"
#include "client/verifier.hpp"
#include "platform/files.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "manifest_builder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDiffers = 1;
constexpr int kError = 2;

int usage(const std::string& why) {
  std::cerr << "nk-manifest: " << why << "\n"
            << "usage: nk-manifest build CLIENT_DIR [-o FILE] [-q]\n"
            << "       nk-manifest check CLIENT_DIR MANIFEST [-q]\n"
            << "  build  writes the manifest of CLIENT_DIR (to stdout without -o), sorted by path\n"
            << "  check  lists the files of CLIENT_DIR that are missing or differ from MANIFEST\n"
            << "         (a file or an http(s) address); exit 0 in step, 1 when anything differs\n"
            << "  -q     no progress or summary on stderr\n";
  return kError;
}

int error(const std::string& text) {
  std::cerr << "nk-manifest: " << text << "\n";
  return kError;
}

std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); }

// Files and bytes done on stderr: rewritten in place on a terminal, a line every few seconds
// otherwise, and a summary with the throughput at the end.
class Progress {
 public:
  explicit Progress(bool quiet) : quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0) {}

  void update(const nk::tools::BuildProgress& p) {
    if (quiet_) return;
    const auto now = Clock::now();
    const auto every = tty_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(3000);
    if (now - last_ < every && p.files_done != p.files_total) return;
    last_ = now;
    const std::string line = fmt::format("{}/{} files, {} / {}", p.files_done, p.files_total,
                                         megabytes(p.bytes_done), megabytes(p.bytes_total));
    if (tty_) {
      std::cerr << "\r" << line << "\x1b[K" << std::flush;
      shown_ = true;
    } else if (now - start_ > std::chrono::seconds(2)) {
      std::cerr << line << "\n";
    }
  }

  void summary(std::uint64_t files, std::uint64_t bytes) {
    if (quiet_) return;
    if (shown_) std::cerr << "\r\x1b[K";
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::cerr << fmt::format("nk-manifest: {} files, {} hashed in {:.2f} s ({:.0f} MB/s)\n", files,
                             megabytes(bytes), seconds,
                             seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
  }

 private:
  bool quiet_;
  bool tty_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
};

int run_build(const std::string& client_dir, const std::optional<std::string>& output, bool quiet) {
  Progress progress(quiet);
  nk::tools::BuildOptions options;
  if (output) options.exclude_file = nk::fs_path(*output);
  options.progress = [&](const nk::tools::BuildProgress& p) { progress.update(p); };
  auto doc = nk::tools::build_manifest(nk::fs_path(client_dir), options);
  if (!doc) return error(doc.error());

  std::uint64_t bytes = 0;
  for (const auto& file : doc->files) bytes += file.size.value_or(0);
  progress.summary(doc->files.size(), bytes);

  const std::string text = nk::tools::published_manifest_text(*doc);
  if (!output) {
    std::cout << text << std::flush;
    return std::cout ? 0 : error("cannot write to stdout");
  }
  if (auto written = nk::write_file_atomically(nk::fs_path(*output), text); !written) {
    return error(fmt::format("{}: {}", *output, written.error()));
  }
  return 0;
}

bool is_url(const std::string& text) {
  const std::string lower = nk::ascii_lower(text.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

int run_check(const std::string& client_dir, const std::string& manifest, bool quiet) {
  nk::Result<nk::ManifestDoc> doc = nk::fail("");
  if (is_url(manifest)) {
    doc = nk::fetch_manifest(manifest);
  } else {
    auto text = nk::read_whole_file(nk::fs_path(manifest));
    if (!text) return error(fmt::format("{}: {}", manifest, text.error()));
    doc = nk::manifest_from_text(*text);
  }
  if (!doc) return error(fmt::format("{}: {}", manifest, doc.error()));

  std::error_code ec;
  if (!fs::is_directory(nk::fs_path(client_dir), ec)) return error(fmt::format("{}: not a folder", client_dir));

  Progress progress(quiet);
  nk::tools::BuildProgress p;
  p.files_total = doc->files.size();
  for (const auto& file : doc->files) p.bytes_total += file.size.value_or(0);

  std::uint64_t missing = 0, modified = 0, ok = 0, to_download = 0;
  for (const nk::ManifestFile& entry : doc->files) {
    auto state = nk::classify_entry(client_dir, entry);
    if (!state) return error(fmt::format("{}: {}", entry.path, state.error()));
    switch (*state) {
      case nk::EntryState::Missing:
        ++missing;
        std::cout << "missing  " << entry.path << "\n";
        break;
      case nk::EntryState::Modified:
        ++modified;
        std::cout << "modified " << entry.path << "\n";
        break;
      case nk::EntryState::Ok:
        ++ok;
        break;
    }
    if (*state != nk::EntryState::Ok) to_download += entry.size.value_or(0);
    ++p.files_done;
    p.bytes_done += entry.size.value_or(0);
    progress.update(p);
  }
  progress.summary(p.files_done, p.bytes_done);
  std::cout << fmt::format("{} files: {} ok, {} missing, {} modified ({} to download)\n", doc->files.size(), ok,
                           missing, modified, megabytes(to_download))
            << std::flush;
  return missing + modified == 0 ? 0 : kDiffers;
}

}  // namespace

int main(int argc, char** argv) {
  if (nk::asks_for_version(argc, argv)) return nk::print_version("nk-manifest");
  std::vector<std::string> positional;
  std::optional<std::string> output;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return usage("-o needs a file name");
      output = argv[++i];
    } else if (arg == "-q" || arg == "--quiet") {
      quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      usage("the operator's patch-manifest tool");
      return 0;
    } else if (arg.starts_with("-") && arg != "-") {
      return usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return usage("expected build or check");
  const std::string& command = positional[0];
  if (command == "build") {
    if (positional.size() != 2) return usage("build takes one folder");
    return run_build(positional[1], output, quiet);
  }
  if (command == "check") {
    if (positional.size() != 3) return usage("check takes a folder and a manifest");
    if (output) return usage("-o is for build");
    return run_check(positional[1], positional[2], quiet);
  }
  return usage("unknown command " + command);
}
