#pragma once
// Starting other programs: the game client and the file manager. One implementation per OS.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace nk::platform {

// Starts `program` (a path to the program file, relative to the launcher's working folder or
// absolute) with `args` after the program's own name, in `working_dir` when one is given,
// with the launcher's environment and standard streams. The new process is independent of
// the launcher: it is never waited for, leaves no trace behind when it ends and outlives the
// launcher. Fails with the system's text when the program cannot be started, including the
// failures that only the new process sees (missing file, no execute permission, a folder).
Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::optional<std::string>& working_dir);

// The full path of the program file `name` by the system's usual program search (PATH), or
// nothing when there is none.
std::optional<std::string> find_in_path(std::string_view name);

inline constexpr std::string_view kWineNotFound = "Не найден Wine для запуска Windows-клиента";

// Starts the game client's program file `path` with no arguments, the way this system runs
// it: a native program directly; on Linux a Windows program (PE format, first bytes "MZ")
// through `wine` from PATH, failing with kWineNotFound when there is none.
Status start_program_file_detached(const std::string& path, const std::string& working_dir);

// Opens `folder` in the system's file manager (Linux: `xdg-open` from PATH, one argument,
// `folder` as given), without waiting for it. Fails with the system's text when the file
// manager cannot be started.
Status open_in_file_manager(const std::string& folder);

// The system's number for this process (shown in the diagnostics log to tell sessions apart).
long current_process_id();

}  // namespace nk::platform
