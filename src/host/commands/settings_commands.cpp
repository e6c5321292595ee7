/*
 * Lets the page read the stored settings, ask for the default client folder and save settings
 * back; a successful save answers null, a failed one passes on the store's error.
 */
#include "config/config_store.hpp"
#include "host/commands/command_groups.hpp"

namespace nk {

void register_settings_commands(CommandTable& table) {
  table.add({"get_config", {}, [](const DecodedArgs&) -> Result<Json> { return to_json(get_config()); }});
  table.add({"default_client_dir", {},
             [](const DecodedArgs&) -> Result<Json> { return default_client_dir(); }});
  table.add({"save_config", {{"cfg", ArgKind::Config}}, [](const DecodedArgs& args) -> Result<Json> {
               if (auto saved = save_config(args.config()); !saved) return fail(saved.error());
               return nullptr;
             }});
}

}  // namespace nk
