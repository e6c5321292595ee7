// norvex-kaelis.exe, the stub the shortcuts start: it starts the launcher version that the
// install folder's pointer names (or the one before it, when that version never managed to
// start), with the same arguments, waits for it and ends with its exit code. It changes
// rarely; the launcher replaces it when a release brings a new one (see install_layout.hpp).
#include <windows.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/own_program.hpp"
#include "platform/win/command_line.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/wide_text.hpp"
#include "self_update/install_layout.hpp"

namespace {

namespace fs = std::filesystem;
using nk::platform::win::Handle;

constexpr int kStubFailed = 6;

int refuse(const std::string& why) {
  const std::wstring text = nk::platform::win::to_wide(fmt::format("Не удалось запустить лаунчер Norvex Kaelis.\n\n{}", why));
  MessageBoxW(nullptr, text.c_str(), L"Norvex Kaelis", MB_OK | MB_ICONERROR);
  return kStubFailed;
}

// What followed the program's own name on the stub's command line, unchanged.
std::wstring arguments_after_program() {
  const wchar_t* line = GetCommandLineW();
  // The program's name as the parser of the C runtime ends it: a quoted part or up to white space.
  bool quoted = false;
  while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  return line;
}

// A launcher restarting itself starts the stub with `--restart-after <its process id>`: the stub
// waits for that process to end, so the launcher it starts is the user's first instance, and
// drops the two arguments. Anything else is passed on as it is.
std::wstring after_restart_wait(std::wstring arguments) {
  const std::wstring flag = nk::platform::win::to_wide(nk::kRestartAfterArgument);
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::size_t at = 0;
  while (at < arguments.size() && blank(arguments[at])) ++at;
  if (arguments.compare(at, flag.size(), flag) != 0) return arguments;
  std::size_t digits = at + flag.size();
  if (digits >= arguments.size() || !blank(arguments[digits])) return arguments;
  while (digits < arguments.size() && blank(arguments[digits])) ++digits;
  std::size_t end = digits;
  DWORD process_id = 0;
  while (end < arguments.size() && arguments[end] >= L'0' && arguments[end] <= L'9' && end - digits < 10) {
    process_id = process_id * 10 + static_cast<DWORD>(arguments[end] - L'0');
    ++end;
  }
  if (end == digits || (end < arguments.size() && !blank(arguments[end]))) return arguments;
  const Handle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
  if (process.valid()) WaitForSingleObject(process.get(), nk::kRestartWaitSeconds * 1000);
  return arguments.substr(end);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const std::wstring arguments = after_restart_wait(arguments_after_program());
  auto program = nk::platform::own_program_file();
  if (!program) return refuse(program.error());
  const fs::path root = program->parent_path();
  nk::remove_replaced_stubs(root);

  auto choice = nk::choose_launcher_version(root);
  if (!choice) return refuse(choice.error());
  const fs::path folder = nk::version_folder(root, choice->version);
  const fs::path launcher = folder / std::string(nk::kLauncherFileName);

  std::wstring command_line;
  nk::platform::win::append_argument(command_line, launcher.wstring(), nk::platform::win::Quote::Always);
  command_line += arguments;

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &started)) {
    return refuse(fmt::format("{}: {}", nk::platform::path_text(launcher), nk::platform::last_os_error_text()));
  }
  const Handle process(started.hProcess);
  const Handle thread(started.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return kStubFailed;
  return static_cast<int>(exit_code);
}
