#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/win/command_line.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::platform {
namespace {

// A program path relative to the launcher's working folder would be looked up again from the
// new process's working folder; resolve it first so the file that was checked is the one run.
std::wstring absolute_program_path(const std::string& program) {
  const std::wstring wide = win::to_wide(program);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(std::filesystem::path(wide), ec);
  return ec ? wide : absolute.wstring();
}

Status create_process(const std::wstring& application, std::wstring command_line,
                      const std::optional<std::string>& working_dir) {
  const std::wstring folder = working_dir ? win::to_wide(*working_dir) : std::wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handle of the launcher is inherited; the new process gets its own process group, so a
  // console break meant for the launcher does not reach it.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE | CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        working_dir ? folder.c_str() : nullptr, &startup, &info)) {
    return fail(last_os_error_text());
  }
  // The launcher keeps nothing of the new process.
  win::Handle process(info.hProcess);
  win::Handle thread(info.hThread);
  return {};
}

}  // namespace

Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::optional<std::string>& working_dir) {
  std::wstring line;
  win::append_argument(line, win::to_wide(program));
  for (const auto& arg : args) win::append_argument(line, win::to_wide(arg));
  return create_process(absolute_program_path(program), std::move(line), working_dir);
}

std::optional<std::string> find_in_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide = win::to_wide(name);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                       found.data(), nullptr);
    if (length == 0) return std::nullopt;
    if (length < found.size()) {
      found.resize(length);
      break;
    }
    found.resize(length);
  }
  const DWORD attributes = ::GetFileAttributesW(found.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return win::to_utf8(found);
}

// Windows runs its own programs directly.
Status start_program_file_detached(const std::string& path, const std::string& working_dir) {
  return spawn_detached(path, {}, working_dir);
}

Status open_in_file_manager(const std::string& folder) {
  const auto explorer = find_in_path("explorer");
  if (!explorer) return fail(os_error_text(ERROR_FILE_NOT_FOUND));
  // Explorer reads commas and a leading "/" as its own options; a quoted argument is a path.
  std::wstring line;
  win::append_argument(line, win::to_wide(*explorer));
  win::append_argument(line, win::to_wide(folder), win::Quote::Always);
  return create_process(win::to_wide(*explorer), std::move(line), std::nullopt);
}

long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }

}  // namespace nk::platform
