#pragma once
// The installed launcher's folder on Windows, shared by the stub that players start and the
// launcher versions it starts:
//
//   norvex-kaelis.exe              the stub: starts the version the pointer names
//   norvex-kaelis.exe.old-<hex>    a stub replaced while it ran, removed at the next start
//   launcher-version               the pointer: the current version's name, and on a second line
//                                  the version to fall back to until the current one has started
//   launcher-started               the last version that marked a successful start
//   launcher-attempts              "<version> <n>": starts of the current version with no mark yet
//   launcher-abandoned             versions that never marked a start, one per line: never again
//   versions\<version>\            each installed version's files
//
// Every file is replaced in one step (written, flushed, renamed over with the rename written
// through), so a crash or power cut leaves the old pointer or the new one.
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "core/result.hpp"
#include "self_update/launcher_version.hpp"

namespace nk {

inline constexpr std::string_view kStubFileName = "norvex-kaelis.exe";
// The launcher program inside versions\<version>\.
inline constexpr std::string_view kLauncherFileName = "norvex-kaelis.exe";
// A release's copy of the stub, for the launcher to put in place when it changed.
inline constexpr std::string_view kStubReleaseFileName = "norvex-kaelis-stub.exe";
inline constexpr std::string_view kVersionsFolder = "versions";
// The first argument of a stub that a launcher starts to restart itself, with its process id:
// the stub waits for that process to end before it starts the launcher (at most
// kRestartWaitSeconds), and passes the arguments after these two on.
inline constexpr std::string_view kRestartAfterArgument = "--restart-after";
inline constexpr int kRestartWaitSeconds = 30;

// A version that was started this many times without marking a successful start is abandoned.
inline constexpr int kStartsWithoutMark = 2;

inline constexpr std::string_view kPointerDamaged =
    "Файл launcher-version в папке лаунчера повреждён или отсутствует. Переустановите лаунчер.";

struct LauncherPointer {
  LauncherVersion current;
  std::optional<LauncherVersion> previous;
};

std::filesystem::path version_folder(const std::filesystem::path& root, const LauncherVersion& version);

Result<LauncherPointer> read_launcher_pointer(const std::filesystem::path& root);
// Switches the pointer in one rename; the version folders it names must be complete and flushed.
Status write_launcher_pointer(const std::filesystem::path& root, const LauncherPointer& pointer);

// The launcher's mark of a successful start of `version` (its page shown and answering).
Status mark_launcher_started(const std::filesystem::path& root, const LauncherVersion& version);

std::set<LauncherVersion> abandoned_launcher_versions(const std::filesystem::path& root);

struct StartChoice {
  LauncherVersion version;
  // The pointer's version failed to mark a start too often and `version` is the one before it.
  std::optional<LauncherVersion> abandoned;
};

// The stub's decision at each start: the current version when it has proven itself or has
// starts left (counted here), else the previous one, to which the pointer is switched back.
// A version that has proven itself no longer needs its predecessor, whose folder is removed.
Result<StartChoice> choose_launcher_version(const std::filesystem::path& root);

// The install's folder when `program` is a launcher inside versions\<version>\ of one, else nothing
// (a portable copy, a build folder).
std::optional<std::filesystem::path> launcher_install_root(const std::filesystem::path& program);

// Puts `new_stub` in place of the stub, which may be running: the running file is renamed aside
// (a running program can be renamed, not deleted) and the new one copied in, flushed and renamed
// into place. A stub already equal to `new_stub` is left alone.
Status replace_stub(const std::filesystem::path& root, const std::filesystem::path& new_stub);
// Removes stubs renamed aside earlier; one still running stays until a later start.
void remove_replaced_stubs(const std::filesystem::path& root);

}  // namespace nk
