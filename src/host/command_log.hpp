#pragma once
// The diagnostics log: one line per command the back end ran, with how long it took and how it
// ended, so a player asking for help can hand over what went wrong. Written by the window and by
// nk-bridge alike, into the launcher's state folder.
//
// What it never holds: a command's arguments (the settings carry the login name; nothing the
// page types into the profile dialog ever reaches the back end, and this keeps it that way if it
// ever did) and the answers of commands other than checks and runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/launcher_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

class CommandTable;

// The launcher's own folder below the system's state folder, or nothing when the system names
// none.
std::optional<std::filesystem::path> launcher_state_folder();

class CommandLog {
 public:
  // Past this size the next line goes to a fresh file; the older ones are kept as
  // launcher.log.1 and launcher.log.2, so three files at most.
  static constexpr std::uintmax_t kRotateBytes = 1024 * 1024;
  static constexpr int kKeptFiles = 3;
  static constexpr std::string_view kFileName = "launcher.log";

  // A log at `file`; its folder is created on the first line. Without a file nothing is written.
  explicit CommandLog(std::optional<std::filesystem::path> file);
  // launcher.log in the launcher's state folder, or nothing when the system names no such folder.
  static std::optional<std::filesystem::path> default_file();

  // The first line of a process: which program, which version, which process, which system.
  void session(std::string_view program);
  // The settings' three addresses and client folder: what the launcher talks to and where it
  // writes. Never the login name, which the settings also hold. A download that was not
  // finished in that folder gets a line of its own.
  void settings(const LauncherConfig& cfg);
  // A line of its own about a run (a pause, an interrupted download) or about what the window
  // host met outside any command (its web view failing, a web process replaced).
  void note(std::string_view text);
  // `hidden`: texts that must not reach the log even inside a failure text (see secret_values).
  void command(std::string_view name, std::chrono::milliseconds took, const Result<Json>& outcome,
               const std::vector<std::string>& hidden = {});

  const std::optional<std::filesystem::path>& file() const { return file_; }

 private:
  void append(const std::string& line);
  void rotate_if_full(std::uintmax_t incoming);

  std::optional<std::filesystem::path> file_;
  std::mutex mutex_;
};

// The text of one log line for a finished command (without time stamp and line end): its name,
// "ok", "failed" or "stopped" (the player stopped a run), the duration, then for checks and runs the figures of the answer and for
// failures the whole failure text, kept on one line.
std::string command_log_entry(std::string_view name, std::chrono::milliseconds took,
                              const Result<Json>& outcome, const std::vector<std::string>& hidden = {});

// The values of an argument object, at any depth, under keys that hold a login name, an e-mail
// address or a password ("lastLogin" in the settings, and the fields of a login or registration
// request should one ever pass through the back end). A failure text that quotes one of them
// (a decoding error names the bad value) is logged with "***" in its place.
std::vector<std::string> secret_values(const Json& args);

// Every value the caller sent that a logged failure text must not show: the secrets above and
// every other text value (folders, addresses...), at any depth.
std::vector<std::string> argument_values(const Json& args);

// The one road from a caller to a command: runs it through the table and logs the outcome. A
// failure is logged by its kind (an unknown command, which argument could not be read) or with
// every value of `args` replaced by "***"; the name of an unknown command is not logged.
Result<Json> dispatch_logged(const CommandTable& table, CommandLog& log, std::string_view name,
                             const Json& args);

}  // namespace nk
