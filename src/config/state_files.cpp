/*
 * Guards the reading of small state files by checking what stands at the path, then its size, then
 * the bytes as they arrive. Absence is a success holding an empty optional, kept apart from
 * failure all the way up, because only a failure leads to setting the file aside. The subfolder
 * helper applies the same kind check to folders, creating them on first use.
 */
#include "config/state_files.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "config/config_store.hpp"
#include "core/log_notes.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace nk {
namespace fs = std::filesystem;

namespace {

std::string too_large_text(std::uint64_t cap) { return fmt::format("larger than {} bytes", cap); }

}  // namespace

Result<std::optional<platform::File>> open_state_file(const fs::path& path, std::uint64_t cap) {
  auto kind = platform::entry_kind(path);
  if (!kind) return fail(kind.error());
  if (*kind == platform::EntryKind::Absent) return std::optional<platform::File>();
  auto file = platform::File::open_read_regular(path);
  if (!file) return fail(file.error());
  auto size = file->size();
  if (!size) return fail(size.error());
  // A file of exactly `cap` bytes still passes, here and in the read loop.
  if (*size > cap) return fail(too_large_text(cap));
  return std::optional<platform::File>(std::move(*file));
}

Result<std::optional<std::string>> read_state_file(const fs::path& path, std::uint64_t cap) {
  auto opened = open_state_file(path, cap);
  if (!opened) return fail(opened.error());
  if (!*opened) return std::optional<std::string>();
  // The first star unwraps the Result, the second the optional; both were checked above.
  platform::File& file = **opened;
  std::string text;
  constexpr std::size_t kPiece = 64 * 1024;
  // The buffer starts uninitialised, which is fine as only the first `*got` bytes of each round
  // are used.
  const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    auto got = file.read(piece.get(), kPiece);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    // The file may grow after its size was read.
    if (text.size() + *got > cap) return fail(too_large_text(cap));
    text.append(piece.get(), *got);
  }
  return std::optional<std::string>(std::move(text));
}

void set_aside_state_file(const fs::path& path, std::string_view why) {
  fs::path bad = path;
  bad += ".bad";
  std::error_code ec;
  fs::remove(bad, ec);
  // This call overwrites `ec`, so a failed removal, such as when no older .bad file could be
  // deleted, matters only if the rename fails too.
  fs::rename(path, bad, ec);
  if (ec) {
    note_for_log(fmt::format("state file {} ignored ({}); it could not be set aside: {}", platform::path_text(path), why,
                             platform::os_error_text(ec)));
  } else {
    note_for_log(fmt::format("state file {} set aside as {} ({})", platform::path_text(path), platform::path_text(bad.filename()), why));
  }
}

std::optional<std::string> read_state_file_or_set_aside(const fs::path& path, std::uint64_t cap) {
  auto text = read_state_file(path, cap);
  // An absent file also takes this branch and yields an empty optional with nothing renamed or
  // logged.
  if (text) return std::move(*text);
  set_aside_state_file(path, text.error());
  return std::nullopt;
}

Result<std::optional<fs::path>> state_subfolder(std::string_view name) {
  const auto state = launcher_state_dir();
  if (!state) return std::optional<fs::path>();
  const fs::path folder = *state / platform::fs_path(name);
  auto kind = platform::entry_kind(folder);
  if (!kind) return fail(kind.error());
  if (*kind == platform::EntryKind::Absent) {
    std::error_code ec;
    fs::create_directories(*state, ec);
    if (ec) return fail(platform::os_error_text(ec));
    auto made = platform::create_folder(folder);
    if (!made) return fail(made.error());
    // The kind must be read again: the old value is still Absent, and the check below would refuse
    // the folder just made.
    kind = platform::entry_kind(folder);
    if (!kind) return fail(kind.error());
  }
  if (*kind != platform::EntryKind::Folder) {
    return fail(fmt::format("{}: {}", platform::path_text(folder), "not a folder of the launcher's own (a link or a file)"));
  }
  return std::optional<fs::path>(folder);
}

}  // namespace nk
