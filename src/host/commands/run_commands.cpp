#include "host/commands/command_groups.hpp"

namespace nk {

// cancel_run, pause_run and run_state touch nothing but the registry and never wait, so hosts answer
// them at once, beside the command queue (a running download would hold them back for minutes).
void register_run_commands(CommandTable& table, const std::shared_ptr<RunRegistry>& runs) {
  table.add_immediate(
      {"cancel_run", {}, [runs](const DecodedArgs&) -> Result<Json> { return runs->stop(StopReason::Cancel); }});
  table.add_immediate(
      {"pause_run", {}, [runs](const DecodedArgs&) -> Result<Json> { return runs->stop(StopReason::Pause); }});
  table.add_immediate({"run_state", {}, [runs](const DecodedArgs&) -> Result<Json> { return runs->state(); }});
}

}  // namespace nk
