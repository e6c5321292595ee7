#pragma once
// Which manifest entries the client folder already holds: the check behind verification and
// behind the repair run's plan. Files are read on as many threads as the machine has cores,
// the largest first (a large file read last would keep one core busy alone), each thread
// with one 1 MiB buffer, so memory stays the same whatever the files' sizes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/manifest/manifest.hpp"
#include "client/control/run_control.hpp"
#include "client/control/run_failure.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

namespace nk {

// InUse: another program holds the file so that it cannot be read now (the game holding its
// data on Windows); only a check of many entries says so, with the reason in EntryChecks.
enum class EntryState { Missing, Modified, Ok, InUse };

// Full reads every listed file. Quick takes a file whose status (size, time stamps, inode,
// device) is what an earlier check saw as holding the digest it saw then (QuickCheckMemory).
enum class CheckMode { Full, Quick };

inline constexpr std::string_view kNotARegularFile = "Не обычный файл";

struct EntryCheck {
  EntryState state = EntryState::Missing;
  // Entries of one manifest that name the same file (through aliases such as "a\\b", "./a/b",
  // "a/b/") are checked once: the first of them decides, and the later ones take its state.
  // Index of that first entry; the entry's own index when it is the first.
  std::size_t decided_by = 0;
};

struct EntryChecks {
  std::vector<EntryCheck> entries;  // one per manifest entry, in manifest order
  std::uint64_t files_read = 0;     // files whose content was read (the rest: missing or remembered)
  // The text for each InUse entry (by the index of the entry that decided it): which file,
  // which program, what to do.
  std::map<std::size_t, std::string> in_use;
  // The earliest entry (its index in the checked list) that could not be checked: an invalid
  // path, a folder, a read error. The states hold only for the entries before it.
  std::optional<EntryFailure> failure;
};

// Every entry of `entries` checked against the files of `client_dir`, as classify_entries below
// does, but a failing entry is answered with its index (EntryChecks::failure), so a caller
// never reads the files again to learn which one failed. Ends early only when stopped.
Stoppable<EntryChecks> check_entries(std::string_view client_dir, std::span<const ManifestFile* const> entries,
                                     CheckMode mode, RunControl& control, unsigned threads = 0);

// Every entry of `entries` checked against the files of `client_dir`. A file that is not a
// regular file (FIFO, socket, device) is not opened for reading and counts as Modified, so
// the repair run replaces it. A file another program holds is InUse: it marks that entry, not
// the whole check. Fails with the text of the first entry in manifest order that fails (an
// invalid path, a folder, a read error), exactly as a check one entry after the other would; kRunStopped once `control` is cancelled (honoured between 1 MiB reads).
// Reports the Checking phase: files and bytes done of the totals, the files being read.
// `threads` 0 means one per core. What was read is remembered for later quick checks.
Result<EntryChecks> classify_entries(std::string_view client_dir, std::span<const ManifestFile> entries,
                                     CheckMode mode, RunControl& control, unsigned threads = 0);
// The same for entries held elsewhere, such as some of a manifest's, without copying them.
Result<EntryChecks> classify_entries(std::string_view client_dir, std::span<const ManifestFile* const> entries,
                                     CheckMode mode, RunControl& control, unsigned threads = 0);

// The SHA-256 of the file's whole content, 64 lower-case hex digits. Reads in 1 MiB chunks
// through one heap buffer (never the stack: commands may run on a 1 MiB main-thread stack).
// A FIFO, socket or device is not read: it fails with kNotARegularFile.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// One entry on its own, read on the calling thread (a FIFO, socket or device counts as
// Modified; a file another program holds fails with the text that names both). Never InUse.
// classify_entries checks a whole manifest.
Result<EntryState> classify_entry(std::string_view client_dir, const ManifestFile& entry);

struct FileDigest {
  platform::Sha256Digest sha256;
  platform::FileStatus status;   // of the open file before the first read
  bool unchanged_while_read = false;
};

// Reads a regular file whole into the SHA-256, one chunk of `buffer` at a time, calling
// `after_chunk` with each chunk's size; `after_chunk` returning false stops the read with
// kRunStopped. Opening never waits (a FIFO opens at once); a file that turns out not to be a
// regular file is not read: none. A folder fails with the system's text, as does a failing read.
Result<std::optional<FileDigest>> read_file_digest(const std::filesystem::path& path, std::span<char> buffer,
                                                   const std::function<bool(std::size_t)>& after_chunk);

}  // namespace nk
