#include "config/config_store.hpp"
#include "host/command_log.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log_notes.hpp"
#include "platform/file.hpp"
#include "platform/files.hpp"
#include "host/command_table.hpp"
#include "client/control/run_control.hpp"
#include "client/plan/download_record.hpp"
#include "core/version.hpp"
#include "platform/os_info.hpp"
#include "platform/process.hpp"
#include "platform/user_dirs.hpp"

namespace nk {
namespace fs = std::filesystem;
namespace {

// Commands whose answer is a check or a run: their figures are worth a line. Every other
// answer stays out of the log (the settings record carries the login name).
bool answer_is_logged(std::string_view name) {
  return name == "verify_client" || name == "quick_check_client" || name == "download_missing_files" ||
         name == "update_client" || name == "repair_client";
}

bool is_secret_key(std::string_view key) {
  return key == "lastLogin" || key == "last_login" || key == "login" || key == "email" || key == "password" ||
         key == "password_repeat";
}

void collect_secrets(const Json& value, bool secret, std::vector<std::string>& found) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) collect_secrets(member, secret || is_secret_key(key), found);
  } else if (value.is_array()) {
    for (const Json& member : value) collect_secrets(member, secret, found);
  } else if (secret && !value.is_null()) {
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (!text.empty()) found.push_back(std::move(text));
  }
}

// Every text value of at least `shortest` bytes, at any depth.
void collect_texts(const Json& value, std::size_t shortest, std::vector<std::string>& found) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) collect_texts(member, shortest, found);
  } else if (value.is_array()) {
    for (const Json& member : value) collect_texts(member, shortest, found);
  } else if (value.is_string() && value.get_ref<const std::string&>().size() >= shortest) {
    found.push_back(value.get<std::string>());
  }
}

std::string without(std::string text, const std::vector<std::string>& hidden) {
  for (const std::string& secret : hidden) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

// One line per command whatever the text holds: line breaks and other control characters
// are written as escapes, so a failure of several lines stays whole and readable.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// A command name comes from the page; an unknown one is still logged, but never at length.
std::string shown_name(std::string_view name) {
  constexpr std::size_t kLongest = 64;
  std::string shown = one_line(name.substr(0, kLongest));
  if (name.size() > kLongest) shown += "…";
  return shown;
}

// The numbers of an answer object ("totalFiles 120, missing 3"), or a text answer itself.
std::string answer_figures(const Json& answer) {
  if (answer.is_string()) return one_line(answer.get<std::string>());
  if (!answer.is_object()) return {};
  std::string figures;
  for (const auto& [key, value] : answer.items()) {
    if (!value.is_number()) continue;
    if (!figures.empty()) figures += ", ";
    figures += fmt::format("{} {}", one_line(key), value.dump());
  }
  return figures;
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(now)), millis);
}

fs::path rotated(const fs::path& file, int index) {
  fs::path name = file;
  name += "." + std::to_string(index);
  return name;
}

}  // namespace

std::optional<fs::path> launcher_state_folder() { return launcher_state_dir(); }

CommandLog::CommandLog(std::optional<fs::path> file) : file_(std::move(file)) {}

std::optional<fs::path> CommandLog::default_file() {
  auto folder = launcher_state_folder();
  if (!folder) return std::nullopt;
  return *folder / kFileName;
}

void CommandLog::session(std::string_view program) {
  append(fmt::format("{} session {} {} pid {} on {}", timestamp(), one_line(program), kVersion,
                     platform::current_process_id(), one_line(platform::os_description())));
}

void CommandLog::settings(const LauncherConfig& cfg) {
  append(fmt::format("{} settings api {} manifest {} patches {} client {}", timestamp(), one_line(cfg.api_base_url),
                     one_line(cfg.manifest_url), one_line(cfg.patch_base_url), one_line(cfg.client_dir)));
  if (const auto left = interrupted_download(platform::fs_path(cfg.client_dir))) {
    append(fmt::format("{} interrupted download of {} files, {} bytes: not finished when the launcher last stopped",
                       timestamp(), left->files, left->bytes));
  }
}

void CommandLog::note(std::string_view text) { append(fmt::format("{} {}", timestamp(), one_line(text))); }

void CommandLog::command(std::string_view name, std::chrono::milliseconds took, const Result<Json>& outcome,
                         const std::vector<std::string>& hidden) {
  append(fmt::format("{} {}", timestamp(), command_log_entry(name, took, outcome, hidden)));
  // What the command met below it (a damaged state file set aside), after its own line.
  for (const std::string& note : take_log_notes()) append(fmt::format("{} note: {}", timestamp(), one_line(note)));
}

// A log that cannot be written never stops a command: every failure here is dropped.
void CommandLog::append(const std::string& line) {
  if (!file_) return;
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(file_->parent_path(), ec);
  rotate_if_full(line.size() + 1);
  // Never through a link (or a second name) at the log's path: the line would land in whatever
  // file it names.
  auto out = platform::File::open_append(*file_);
  if (!out) {
    const auto kind = platform::entry_kind(*file_);
    if (kind && *kind == platform::EntryKind::Absent) out = platform::File::create_new(*file_);
  }
  if (!out) return;
  // One write per line, so the window and nk-bridge writing at once do not mix their lines.
  (void)out->write_all(line + "\n");
}

void CommandLog::rotate_if_full(std::uintmax_t incoming) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(*file_, ec);
  if (ec || size == 0 || size + incoming <= kRotateBytes) return;
  for (int index = kKeptFiles - 1; index > 1; --index) {
    fs::rename(rotated(*file_, index - 1), rotated(*file_, index), ec);
  }
  fs::rename(*file_, rotated(*file_, 1), ec);
}

std::string command_log_entry(std::string_view name, std::chrono::milliseconds took, const Result<Json>& outcome,
                              const std::vector<std::string>& hidden) {
  // A run the player stopped did not fail: its own note says whether it was a pause.
  const bool stopped = !outcome && outcome.error() == kRunStopped;
  std::string entry = fmt::format("{} {} {} ms", shown_name(name), outcome ? "ok" : stopped ? "stopped" : "failed",
                                  took.count());
  if (stopped) return entry;
  if (!outcome) return entry + ": " + one_line(without(outcome.error(), hidden));
  if (!answer_is_logged(name)) return entry;
  const std::string figures = without(answer_figures(*outcome), hidden);
  return figures.empty() ? entry : entry + ": " + figures;
}

std::vector<std::string> secret_values(const Json& args) {
  std::vector<std::string> found;
  collect_secrets(args, false, found);
  return found;
}

std::vector<std::string> argument_values(const Json& args) {
  // Shorter values would blank ordinary words of the text; they say little about a player.
  constexpr std::size_t kShortest = 3;
  std::vector<std::string> found = secret_values(args);
  collect_texts(args, kShortest, found);
  // The longest first, so a value inside another is not replaced before the other.
  std::ranges::sort(found, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return found;
}

Result<Json> dispatch_logged(const CommandTable& table, CommandLog& log, std::string_view name, const Json& args) {
  const auto started = std::chrono::steady_clock::now();
  std::string logged;
  Result<Json> outcome = table.dispatch(name, args, logged);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // The name of a command that does not exist is the caller's text too.
  const std::string_view shown = table.contains(name) ? name : std::string_view("(unknown)");
  if (!logged.empty()) {
    log.command(shown, took, Result<Json>(fail(logged)));
  } else {
    log.command(shown, took, outcome, argument_values(args));
  }
  return outcome;
}

}  // namespace nk
