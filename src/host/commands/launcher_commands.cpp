/*
 * Builds the whole command table by letting each group register into it, then returns it by value.
 */
#include "host/commands/launcher_commands.hpp"

#include <memory>

#include "host/commands/command_groups.hpp"

namespace nk {

CommandTable make_command_table(const CommandServices& services) {
  CommandTable table;
  register_settings_commands(table);
  // Shared ownership keeps the registry alive after this function returns, for as long as the
  // handlers that captured it.
  auto runs = std::make_shared<RunRegistry>(services.push);
  register_client_commands(table, runs);
  register_run_commands(table, runs);
  register_game_commands(table, services);
  register_log_commands(table);
  register_status_commands(table);
  register_news_commands(table);
  register_self_update_commands(table, services);
  return table;
}

}  // namespace nk
