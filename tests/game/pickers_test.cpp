/*
 * Checks the folder and file pickers with scripted dialogs in place of real ones. A test sets the
 * next choice, calls the command through the table or pick_game_exe directly, then looks at the
 * answer and at what the dialogs recorded. A chosen game file is answered relative to the client
 * folder, and one outside that folder is refused.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/folder/folder_exists.hpp"
#include "game/pickers.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "game/dialogs.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

// Answers the pickers with fixed choices and records where the file dialog started.
class ScriptedDialogs : public Dialogs {
 public:
  // An empty choice plays a cancelled dialog, which the picker answers with null rather than a
  // failure.
  std::optional<std::string> folder_choice;
  std::optional<std::string> file_choice;
  std::vector<std::string> file_dialog_starts;
  int folder_dialogs = 0;

  std::optional<std::string> pick_folder() override {
    ++folder_dialogs;
    return folder_choice;
  }
  std::optional<std::string> pick_file(const std::string& start_folder) override {
    file_dialog_starts.push_back(start_folder);
    return file_choice;
  }
};

TEST(Pickers, ClientDirAnswersTheChoiceOrNull) {
  ScriptedDialogs dialogs;
  const CommandTable table = make_command_table({&dialogs});
  dialogs.folder_choice = "/home/p/Игры/Norvex Kaelis";
  EXPECT_EQ(table.dispatch("pick_client_dir", Json::object()), Json("/home/p/Игры/Norvex Kaelis"));
  dialogs.folder_choice.reset();
  EXPECT_EQ(table.dispatch("pick_client_dir", Json::object()), Json(nullptr));
  EXPECT_EQ(dialogs.folder_dialogs, 2);
}

TEST(Pickers, GameExeAnswersThePathInsideTheClientFolder) {
  test::TempDir dir;
  const std::string client_dir = dir.str() + "/";
  ScriptedDialogs dialogs;
  const CommandTable table = make_command_table({&dialogs});
  const Json args = {{"clientDir", client_dir}};

  // With the client folder taken off the front, this becomes "bin64/Kaelis.exe"; the trailing
  // slash of client_dir must not disturb that.
  dialogs.file_choice = dir.str() + "/bin64/Kaelis.exe";
  EXPECT_EQ(table.dispatch("pick_game_exe", args), Json("bin64/Kaelis.exe"));
  dialogs.file_choice.reset();
  EXPECT_EQ(table.dispatch("pick_game_exe", args), Json(nullptr));
  // A sibling whose name merely continues the folder's, such as "/tmp/x2" beside "/tmp/x", must
  // not count as inside it.
  dialogs.file_choice = dir.str() + "2/Kaelis.exe";
  EXPECT_EQ(table.dispatch("pick_game_exe", args), fail(std::string(kFileOutsideClientDir)));
  dialogs.file_choice = "/other/Kaelis.exe";
  EXPECT_EQ(table.dispatch("pick_game_exe", args), fail(std::string(kFileOutsideClientDir)));
  // Every dialog started in the client folder exactly as given.
  EXPECT_EQ(dialogs.file_dialog_starts, std::vector<std::string>(4, client_dir));
}

TEST(Pickers, GameExeShowsNoDialogWithoutAClientFolder) {
  test::TempDir dir;
  test::write_file(dir / "file", "");
  ScriptedDialogs dialogs;
  dialogs.file_choice = dir.str() + "/file";
  for (const std::string& client_dir : {std::string(), dir.str() + "/missing", dir.str() + "/file"}) {
    EXPECT_EQ(pick_game_exe(&dialogs, client_dir), fail(std::string(kClientDirNotFound)));
    // Without dialogs the missing folder is still what gets reported, so the folder check must
    // stay ahead of the window check.
    EXPECT_EQ(pick_game_exe(nullptr, client_dir), fail(std::string(kClientDirNotFound)));
  }
  EXPECT_TRUE(dialogs.file_dialog_starts.empty());
}

TEST(Pickers, FailWithoutTheWindow) {
  test::TempDir dir;
  const CommandTable table = make_command_table({});
  EXPECT_EQ(table.dispatch("pick_client_dir", Json::object()), fail("pick_client_dir needs the launcher window"));
  // The folder exists here, so the call gets past the folder check and fails on the missing
  // window.
  EXPECT_EQ(table.dispatch("pick_game_exe", {{"clientDir", dir.str()}}),
            fail("pick_game_exe needs the launcher window"));
}

}  // namespace
}  // namespace nk
