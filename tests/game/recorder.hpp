#pragma once
// A stand-in program for the game, the file manager and Wine: a shell script that records how
// it was started, so the tests can check working folder, arguments, environment and parentage.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nk::test {

struct Recording {
  std::string working_dir;
  std::vector<std::string> args;
  std::string mark;  // the value of NK_TEST_MARK in its environment
  pid_t parent = 0;
  pid_t session = 0;
};

// Writes an executable script at `script` that appends one recording to `log` per start.
void write_recorder(const std::filesystem::path& script, const std::filesystem::path& log);

// The recordings in `log`, once there are at least `count` of them (waits up to 10 s).
std::vector<Recording> wait_for_recordings(const std::filesystem::path& log, std::size_t count);

// The recordings in `log` right now.
std::vector<Recording> read_recordings(const std::filesystem::path& log);

// Children of this process left as zombies (state Z).
std::vector<pid_t> zombie_children();

}  // namespace nk::test
