// A stand-in launcher version for the stub's tests under Wine, placed as
// versions\<version>\norvex-kaelis.exe. It appends "<version>|<its command line's arguments>" to
// the install folder's runs.txt, then does what the file `behaviour` beside it says:
//   mark    what the real launcher does once its page answers: marks its start and puts its
//           folder's norvex-kaelis-stub.exe, if any, in place of the stub that started it and
//           is still running (a failure goes to mark-failed.txt)
//   never   ends without marking (a release that fails to start)
// and ends with exit code 40.
#include <windows.h>

#include <fstream>
#include <string>

#include "platform/files.hpp"
#include "platform/own_program.hpp"
#include "platform/win/wide_text.hpp"
#include "self_update/launcher_version.hpp"
#include "self_update/started_mark.hpp"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  namespace fs = std::filesystem;
  const fs::path program = nk::platform::own_program_file().value();
  const fs::path folder = program.parent_path();
  const fs::path root = folder.parent_path().parent_path();
  const auto version = nk::parse_launcher_version(nk::platform::path_text(folder.filename()));
  if (!version) return 2;

  // The arguments exactly as the command line holds them after the program's own name.
  std::wstring line = GetCommandLineW();
  const std::wstring quoted = L"\"" + program.wstring() + L"\"";
  const std::wstring arguments = line.starts_with(quoted) ? line.substr(quoted.size()) : L"<not quoted: " + line + L">";
  {
    std::ofstream runs(root / "runs.txt", std::ios::app | std::ios::binary);
    runs << version->text() << "|" << nk::platform::win::to_utf8(arguments) << "\n";
  }

  const std::string behaviour = nk::platform::read_whole_file(folder / "behaviour").value_or("never");
  if (behaviour.starts_with("mark")) {
    if (auto failed = nk::mark_installed_launcher_started(program)) {
      std::ofstream(root / "mark-failed.txt") << *failed;
    }
  }
  return 40;
}
