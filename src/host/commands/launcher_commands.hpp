#pragma once
// The launcher's commands: the page's, and cancel_run, pause_run and run_state, in one table
// that every front end (the windows, nk-bridge) dispatches through.
#include <functional>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command_table.hpp"
#include "host/run_registry.hpp"

namespace nk {

class Dialogs;

// What the commands may use besides their arguments. `dialogs` is null where no window
// exists (the command-line bridge); the two pickers then fail.
// `push` receives the progress events of the long runs (see RunRegistry).
struct CommandServices {
  Dialogs* dialogs = nullptr;
  PushSink push = [](const Json&) {};
  // Starts the installed launcher again through its stub and closes this window, so the
  // version the stub names now runs; empty where no window can do that (restart_launcher fails).
  std::function<Status()> restart_launcher;
};

CommandTable make_command_table(const CommandServices& services);

}  // namespace nk
