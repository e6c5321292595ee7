#pragma once
// Who keeps the launcher from reading or replacing a file: on Windows a program that opened it
// without sharing it, as a running game does with its data. The system's own failure for that
// ("Access denied", "Sharing violation") names neither the file nor the program; the player
// needs both to know what to close.
#include <filesystem>
#include <string>
#include <vector>

namespace nk::platform {

struct HolderProgram {
  std::string name;              // as the system shows it to a user ("Kaelis.exe" at least)
  std::filesystem::path image;   // its executable, when the system tells it; else empty
};

struct FileHolders {
  // Another program holds `file` so that it can be neither read whole nor replaced now.
  bool in_use = false;
  // Those programs, where the system can tell (the Restart Manager on Windows).
  std::vector<HolderProgram> programs;
};

// Asked after a failure to read or replace `file`; never changes it. On Linux no program can
// hold a file so, and the answer is always "not in use".
FileHolders file_holders(const std::filesystem::path& file);

}  // namespace nk::platform
