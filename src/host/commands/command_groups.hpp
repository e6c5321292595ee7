/*
 * Declares one registration function per command group, each adding its commands to the table it
 * is given. The groups share that table's names, so a name used twice keeps only the command added
 * last.
 */
#pragma once
// Each subsystem registers its own commands; make_command_table puts them together.
#include <memory>

#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "host/run_registry.hpp"

namespace nk {

void register_settings_commands(CommandTable& table);
// The handlers keep their own share of `runs`; make_command_table gives the same registry to
// register_run_commands.
void register_client_commands(CommandTable& table, const std::shared_ptr<RunRegistry>& runs);
void register_run_commands(CommandTable& table, const std::shared_ptr<RunRegistry>& runs);
void register_game_commands(CommandTable& table, const CommandServices& services);
void register_log_commands(CommandTable& table);
void register_status_commands(CommandTable& table);
void register_news_commands(CommandTable& table);
void register_self_update_commands(CommandTable& table, const CommandServices& services);

}  // namespace nk
