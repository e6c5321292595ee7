#pragma once
#include <map>
#include <string>
#include <vector>

namespace nk::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs a program to its end with extra environment variables (an empty value unsets one).
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& working_dir = {});

// The path of a program built into the build's bin folder.
std::string built_program(const std::string& name);

}  // namespace nk::test
