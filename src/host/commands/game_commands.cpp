/*
 * Registers the commands that pick, open and search the client folder and launch the game. Each
 * handler passes its decoded arguments to a function of the game code and turns the result into
 * the JSON the page receives, mostly through the two answer overloads.
 */
#include "game/exe_search.hpp"
#include "game/folder_opener.hpp"
#include "game/game_launch.hpp"
#include "game/pickers.hpp"
#include "host/commands/command_groups.hpp"

namespace nk {
namespace {

// A failure keeps its text, a success without a value becomes null, and a value becomes a JSON
// string. The outer test is for failure and the inner one for an empty optional, so a cancelled
// dialog is no error.
Result<Json> answer(const Result<std::optional<std::string>>& result) {
  if (!result) return fail(result.error());
  if (!*result) return Json(nullptr);
  return Json(**result);
}

// A Status has no value to send, so success is answered with null.
Result<Json> answer(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

}  // namespace

void register_game_commands(CommandTable& table, const CommandServices& services) {
  // The pointer is copied out so that the handlers, which outlive this call, hold no reference to
  // `services`. It may be null; the pick commands then fail when run.
  Dialogs* dialogs = services.dialogs;
  table.add({"pick_client_dir", {},
             [dialogs](const DecodedArgs&) { return answer(pick_client_dir(dialogs)); }});
  table.add({"pick_game_exe", {{"clientDir", ArgKind::Text}}, [dialogs](const DecodedArgs& args) {
               return answer(pick_game_exe(dialogs, args.text("clientDir")));
             }});
  table.add({"open_client_dir", {{"clientDir", ArgKind::Text}},
             [](const DecodedArgs& args) { return answer(open_client_dir(args.text("clientDir"))); }});
  table.add({"find_game_exe", {{"clientDir", ArgKind::Text}},
             [](const DecodedArgs& args) { return answer(find_game_exe(args.text("clientDir"))); }});
  // Up to two candidates: the page stores the executable unasked only when exactly one is found.
  table.add({"find_game_exes", {{"clientDir", ArgKind::Text}}, [](const DecodedArgs& args) -> Result<Json> {
               // Two are enough to tell a sole match from several: a folder with five candidates
               // still yields more than one.
               auto found = find_game_exes(args.text("clientDir"), 2);
               if (!found) return fail(found.error());
               return Json(*found);
             }});
  table.add({"launch_game", {{"cfg", ArgKind::Config}},
             [](const DecodedArgs& args) { return answer(launch_game(args.config())); }});
}

}  // namespace nk
