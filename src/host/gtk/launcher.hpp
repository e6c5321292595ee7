#pragma once

namespace nk::gtk {

// The whole program: parses the command line, opens the window, runs until it is closed and
// answers the process's exit code.
int run_launcher(int argc, char** argv);

}  // namespace nk::gtk
