/*
 * Chooses which installed version to start and keeps the small text files in the install root that
 * the choice rests on. A start is counted against the pointer's current version until
 * mark_launcher_started records that version; the next choice then drops the predecessor and the
 * count. If the mark stays out, a later choice goes back to the predecessor and lists the failed
 * version as abandoned. The stub's own file is swapped separately, by renaming, and the stubs set
 * aside are deleted in a later call.
 */
#include "self_update/install_layout.hpp"

#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/state_files.hpp"
#include "platform/file.hpp"
#include "platform/files.hpp"
#include "core/text.hpp"
#include "platform/sha256.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPointerFile = "launcher-version";
constexpr std::string_view kStartedFile = "launcher-started";
constexpr std::string_view kAttemptsFile = "launcher-attempts";
constexpr std::string_view kAbandonedFile = "launcher-abandoned";
constexpr std::string_view kReplacedStubSuffix = ".old-";
// Each of these files holds a line or a few; a larger one was not written by the launcher.
constexpr std::uint64_t kMostLayoutFileBytes = 64 * 1024;

fs::path in_root(const fs::path& root, std::string_view name) { return root / std::string(name); }

// The record files' lines that say something: blank lines are passed over.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines = text_lines(text);
  std::erase_if(lines, [](std::string_view line) { return line.empty(); });
  return lines;
}

// Anything but exactly one readable version counts as no mark, so a damaged file leads to counting
// starts again and not to a failure.
std::optional<LauncherVersion> started_version(const fs::path& root) {
  const auto text = read_state_file_or_set_aside(in_root(root, kStartedFile), kMostLayoutFileBytes);
  if (!text) return std::nullopt;
  const auto lines = lines_of(*text);
  if (lines.size() != 1) return std::nullopt;
  auto version = parse_launcher_version(lines[0]);
  if (!version) return std::nullopt;
  return *version;
}

// Starts of `version` with no mark so far.
int attempts_of(const fs::path& root, const LauncherVersion& version) {
  const auto text = read_state_file_or_set_aside(in_root(root, kAttemptsFile), kMostLayoutFileBytes);
  if (!text) return 0;
  const auto lines = lines_of(*text);
  if (lines.size() != 1) return 0;
  const auto space = lines[0].find(' ');
  if (space == std::string_view::npos) return 0;
  auto counted = parse_launcher_version(lines[0].substr(0, space));
  // A count left by another version says nothing about this one, so a newly installed version
  // begins at 0.
  if (!counted || *counted != version) return 0;
  const std::string_view count = lines[0].substr(space + 1);
  // A count that isn't a single digit is taken as the limit reached, which favours falling back
  // over starting a doubtful version again.
  if (count.size() != 1 || count[0] < '0' || count[0] > '9') return kStartsWithoutMark;
  return count[0] - '0';
}

// Errors are dropped on purpose: what stays behind only takes up space, and the caller's result
// must not depend on it.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

fs::path version_folder(const fs::path& root, const LauncherVersion& version) {
  return root / std::string(kVersionsFolder) / version.text();
}

Result<LauncherPointer> read_launcher_pointer(const fs::path& root) {
  // A missing pointer and an unreadable one give the same error, since neither names a version to
  // start.
  auto text = read_state_file(in_root(root, kPointerFile), kMostLayoutFileBytes);
  if (!text || !*text) return fail(std::string(kPointerDamaged));
  const auto lines = lines_of(**text);
  // One line is the current version alone, two are the current and the previous one.
  if (lines.empty() || lines.size() > 2) return fail(std::string(kPointerDamaged));
  LauncherPointer pointer;
  auto current = parse_launcher_version(lines[0]);
  if (!current) return fail(std::string(kPointerDamaged));
  pointer.current = *current;
  if (lines.size() == 2) {
    auto previous = parse_launcher_version(lines[1]);
    if (!previous) return fail(std::string(kPointerDamaged));
    pointer.previous = *previous;
  }
  return pointer;
}

Status write_launcher_pointer(const fs::path& root, const LauncherPointer& pointer) {
  std::string text = pointer.current.text() + "\n";
  if (pointer.previous) text += pointer.previous->text() + "\n";
  return platform::write_file_atomically(in_root(root, kPointerFile), text);
}

Status mark_launcher_started(const fs::path& root, const LauncherVersion& version) {
  // Saves a file write at each start after the first proven one.
  if (started_version(root) == version) return {};
  return platform::write_file_atomically(in_root(root, kStartedFile), version.text() + "\n");
}

std::set<LauncherVersion> abandoned_launcher_versions(const fs::path& root) {
  std::set<LauncherVersion> versions;
  const auto text = read_state_file_or_set_aside(in_root(root, kAbandonedFile), kMostLayoutFileBytes);
  if (!text) return versions;
  for (const std::string_view line : lines_of(*text)) {
    // A line that doesn't parse is skipped, so one damaged line doesn't lose the others.
    if (auto version = parse_launcher_version(line)) versions.insert(*version);
  }
  return versions;
}

Result<StartChoice> choose_launcher_version(const fs::path& root) {
  auto pointer = read_launcher_pointer(root);
  if (!pointer) return fail(pointer.error());
  // Without a mark the left side is empty and never equals a version, so the start is counted
  // below.
  if (started_version(root) == pointer->current) {
    if (pointer->previous) {
      // Proven: the version before it is no longer needed to fall back to.
      const LauncherVersion previous = *pointer->previous;
      // The pointer lets go of the previous version before its folder is deleted; the other way
      // round, a crash in between would leave it naming a folder that is gone.
      NK_TRY(write_launcher_pointer(root, {pointer->current, std::nullopt}));
      // Both lines may name the same version, and then this folder is the one about to be started.
      if (previous != pointer->current) remove_quietly(version_folder(root, previous));
    }
    remove_quietly(in_root(root, kAttemptsFile));
    return StartChoice{pointer->current, std::nullopt};
  }
  const int attempts = attempts_of(root, pointer->current);
  // The fallback needs a different version whose program file is still there; otherwise the
  // pointer would move to something that can't start.
  const bool can_fall_back = pointer->previous && *pointer->previous != pointer->current &&
                             fs::is_regular_file(version_folder(root, *pointer->previous) /
                                                 std::string(kLauncherFileName));
  if (attempts >= kStartsWithoutMark && can_fall_back) {
    auto abandoned = abandoned_launcher_versions(root);
    // If a crash comes before the pointer moves, the next start takes this branch again, and the
    // set keeps the version from being listed twice.
    abandoned.insert(pointer->current);
    std::string text;
    for (const LauncherVersion& version : abandoned) text += version.text() + "\n";
    // Recorded before the pointer moves back, so the launcher never installs it again.
    NK_TRY(platform::write_file_atomically(in_root(root, kAbandonedFile), text));
    NK_TRY(write_launcher_pointer(root, {*pointer->previous, std::nullopt}));
    // If this file survives, its count names the abandoned version and reads as 0 for the one now
    // current.
    remove_quietly(in_root(root, kAttemptsFile));
    return StartChoice{*pointer->previous, pointer->current};
  }
  // Counted before the start, so a version that crashes the machine is counted too. With nothing
  // to fall back to, the only version is started however often it failed.
  const int counted = std::min(attempts + 1, kStartsWithoutMark);
  // With a limit of 2, the first start writes 1, the second writes 2, and the third finds 2 and
  // falls back if it can. The cap keeps the count to the single digit that attempts_of reads.
  NK_TRY(platform::write_file_atomically(in_root(root, kAttemptsFile),
                               fmt::format("{} {}\n", pointer->current.text(), counted)));
  return StartChoice{pointer->current, std::nullopt};
}

// Works upwards from the program: its folder must be named like a version, the folder above that
// must be the versions folder, and the one above that must hold the pointer file.
std::optional<fs::path> launcher_install_root(const fs::path& program) {
  const fs::path version = program.parent_path();
  const fs::path versions = version.parent_path();
  if (versions.filename() != fs::path(std::string(kVersionsFolder))) return std::nullopt;
  if (!parse_launcher_version(platform::path_text(version.filename()))) return std::nullopt;
  const fs::path root = versions.parent_path();
  std::error_code ec;
  if (!fs::is_regular_file(in_root(root, kPointerFile), ec)) return std::nullopt;
  return root;
}

Status replace_stub(const fs::path& root, const fs::path& new_stub) {
  const fs::path stub = in_root(root, kStubFileName);
  auto wanted = platform::read_whole_file(new_stub);
  if (!wanted) return fail(wanted.error());
  // A stub that is missing or can't be read counts as different and goes on to be replaced.
  if (auto present = platform::read_whole_file(stub); present && platform::sha256_digest(*present) == platform::sha256_digest(*wanted)) return {};

  std::random_device random;
  // The random tag gives each replacement its own names, so an older stub still set aside is not
  // in the way.
  const std::string tag = fmt::format("{:08x}{:08x}", random(), random());
  fs::path fresh = stub;
  fresh += ".new-" + tag;
  // The copy is made beside the stub first, so the stub's name is only vacant between two renames
  // and not during the copying.
  NK_TRY(platform::copy_file_new(new_stub, fresh));
  fs::path aside = stub;
  aside += std::string(kReplacedStubSuffix) + tag;
  std::error_code ec;
  if (fs::exists(stub, ec)) {
    // If the old stub can't be moved it is still in place, so only the new copy has to be cleared
    // away.
    if (auto moved = platform::replace_file(stub, aside); !moved) {
      remove_quietly(fresh);
      return moved;
    }
  }
  if (auto placed = platform::replace_file(fresh, stub); !placed) {
    // Put the old stub back: a folder without a stub has no way to start the launcher.
    (void)platform::replace_file(aside, stub);
    remove_quietly(fresh);
    return placed;
  }
  (void)platform::sync_folder(root);
  return {};
}

void remove_replaced_stubs(const fs::path& root) {
  // The suffix is part of the prefix, so the stub in use doesn't match.
  const std::string prefix = std::string(kStubFileName) + std::string(kReplacedStubSuffix);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = platform::path_text(entry.path().filename());
    if (name.starts_with(prefix)) {
      std::error_code ignored;
      // A file that can't be deleted is passed over and the loop goes on to the next.
      fs::remove(entry.path(), ignored);
    }
  }
}

}  // namespace nk
