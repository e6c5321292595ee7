#include "host/command_table.hpp"

namespace nk {

// fetch_manifest, verify_client, download_missing_files, repair_client.
void register_client_commands(CommandTable&) {}

}  // namespace nk
