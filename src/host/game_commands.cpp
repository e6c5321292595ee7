#include "host/command_table.hpp"

namespace nk {

// pick_client_dir, pick_game_exe, open_client_dir, find_game_exe, launch_game.
void register_game_commands(CommandTable&, const CommandServices&) {}

}  // namespace nk
