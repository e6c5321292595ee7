#pragma once
// Closing the window while a download or repair runs: the run is paused as "Пауза" would pause
// it, so what it fetched reaches its part files and its record and the next start goes on from
// there instead of fetching it again. The process waits for that no longer than kCloseWait (a
// run stops within a second of being asked), then ends without waiting for the rest.
#include <chrono>

#include "host/command_table.hpp"
#include "host/command_worker.hpp"

namespace nk {

inline constexpr std::chrono::seconds kCloseWait{3};

void pause_running_run(const CommandTable& commands, const CommandWorker& worker);

}  // namespace nk
