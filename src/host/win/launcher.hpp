#pragma once

namespace nk::win {

// The whole program on Windows: opens the one window with its web view around the launcher's
// page, runs the message loop until the window is closed and answers the process's exit code
// (failure.hpp names those of the ends the player is told about).
int run_launcher(int argc, char** argv);

}  // namespace nk::win
