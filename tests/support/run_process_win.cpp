// run_process for the Windows build: CreateProcessW with the standard streams in files.
#include <windows.h>

#include <stdexcept>

#include "platform/win/command_line.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/wide_text.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk::test {
namespace {

namespace win = platform::win;

win::Handle inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // TRUE marks the handle as inheritable. The child gets it only because CreateProcessW is also
  // told to inherit handles; both are needed.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  win::Handle file(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw std::runtime_error("cannot open " + path.string());
  return file;
}

// The launcher's environment block with `changes` applied (an empty value removes a variable).
std::wstring environment_with(const std::map<std::string, std::string>& changes) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t* block = ::GetEnvironmentStringsW();
  // The block is a run of zero-terminated strings closed by an empty one, so each step skips the
  // text and its terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // For "=C:=C:\dir" the search from index 1 finds the sign at 3, giving the name "=C:" and the
    // value "C:\dir"; from index 0 the name would be empty.
    const auto equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (equals == std::wstring_view::npos) continue;
    variables[std::wstring(text.substr(0, equals))] = std::wstring(text.substr(equals + 1));
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value.empty()) variables.erase(win::to_wide(name));
    else variables[win::to_wide(name)] = win::to_wide(value);
  }
  // Rebuilds the same layout: A=1 and B=2 become "A=1", a zero, "B=2", a zero, and one more zero
  // that ends the block.
  std::wstring out;
  for (const auto& [name, value] : variables) out += name + L'=' + value + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::string& working_dir) {
  TempDir capture;
  const auto out_path = capture / "out";
  const auto err_path = capture / "err";
  ProcessResult result;
  {
    // The inner scope closes these handles before the output is read and before TempDir deletes
    // the folder, as Windows refuses to delete a file still open without delete sharing.
    win::Handle in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    win::Handle out = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    win::Handle err = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    std::vector<std::wstring> arguments;
    for (const auto& arg : argv) arguments.push_back(win::to_wide(arg));
    // Not const, because CreateProcessW may write into the command line buffer it is given.
    std::wstring line = win::command_line(arguments);
    std::wstring environment = environment_with(env);
    const std::wstring folder = win::to_wide(working_dir);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag the three stream handles below would be ignored.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    PROCESS_INFORMATION info{};
    // With no application name, the program is taken from the start of the command line. The
    // Unicode flag has to match the wide environment block, and a null folder starts the child in
    // the caller's current one.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                          environment.data(), working_dir.empty() ? nullptr : folder.c_str(), &startup, &info)) {
      throw std::runtime_error("cannot start " + argv.at(0));
    }
    win::Handle process(info.hProcess);
    win::Handle thread(info.hThread);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    // Exit codes are unsigned here, so a crash code such as 0xC0000005 comes out negative, as
    // -1073741819.
    result.exit_code = static_cast<int>(code);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::string built_program(const std::string& name) { return std::string(NK_BIN_DIR) + "/" + name + ".exe"; }

}  // namespace nk::test
