/*
 * Sends pause_run through the command table, then polls the worker until it is idle or kCloseWait
 * has passed.
 */
#include "host/close_pause.hpp"

#include <thread>

#include "core/json.hpp"

namespace nk {

// Dispatches on the calling thread: submitted to the worker, the pause would queue behind the very
// run it has to stop.
void pause_running_run(const CommandTable& commands, const CommandWorker& worker) {
  (void)commands.dispatch("pause_run", Json::object());
  const auto until = std::chrono::steady_clock::now() + kCloseWait;
  while (worker.busy() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace nk
