// What a player reads when another program holds a client file: which file, which program,
// and whether it is the game (a program started from the client folder).
#include "client/folder/file_in_use.hpp"

#include <gtest/gtest.h>

namespace nk {
namespace {

TEST(FileInUseText, NamesTheFileTheProgramAndWhetherItIsTheGame) {
  const std::filesystem::path client = "/games/NK";
  const platform::HolderProgram game{"Kaelis.exe", "/games/NK/bin64/Kaelis.exe"};
  const platform::HolderProgram other{"Backup.exe", "/opt/backup/Backup.exe"};
  const platform::HolderProgram beside{"NKTools.exe", "/games/NK-tools/NKTools.exe"};
  const platform::HolderProgram unnamed{"Сервис", ""};
  struct Case {
    std::vector<platform::HolderProgram> programs;
    std::string text;
  };
  const Case cases[] = {
      {{}, "Файл data/x.pak занят другой программой (возможно, игрой). Закройте игру и повторите"},
      {{game}, "Файл data/x.pak занят игрой (Kaelis.exe). Закройте игру и повторите"},
      {{other, game}, "Файл data/x.pak занят игрой (Backup.exe, Kaelis.exe). Закройте игру и повторите"},
      {{other}, "Файл data/x.pak занят программой Backup.exe. Закройте её и повторите"},
      // A folder whose name only begins like the client's is not inside it.
      {{beside}, "Файл data/x.pak занят программой NKTools.exe. Закройте её и повторите"},
      {{unnamed}, "Файл data/x.pak занят программой Сервис. Закройте её и повторите"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_use_text("data/x.pak", {true, c.programs}, client), c.text);
  }
}

}  // namespace
}  // namespace nk
