/*
 * Writes the recorder script and reads back what it left. A start of the script produces one file
 * named after the log path and the shell's process id; read_recordings gathers these files and
 * parse turns their lines into a Recording, so the script's output and parse's reads must keep the
 * same order. wait_for_recordings repeats this until enough are there, while zombie_children reads
 * /proc on its own.
 */
#include "recorder.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace nk::test {

// fmt fills {0} with the log path and turns doubled braces into single ones. With the log
// "/tmp/x/log" and process 4711, the record ends up in "/tmp/x/log.4711".
void write_recorder(const std::filesystem::path& script, const std::filesystem::path& log) {
  // Builtins and absolute paths only: some tests run it with a PATH that holds nothing else.
  // Each record is written whole to a new file and renamed into the log folder, so a reader
  // never sees half of one.
  write_file(script, fmt::format(R"(#!/bin/sh
out="{0}.$$"
{{
  echo "BEGIN"
  pwd
  echo "$#"
  for a in "$@"; do echo "$a"; done
  echo "$NK_TEST_MARK"
  read -r stat < /proc/$$/stat
  echo "$stat"
}} > "$out.tmp"
/bin/mv "$out.tmp" "$out"
)",
                                 log.string()));
  std::filesystem::permissions(script, std::filesystem::perms(0755));
}

namespace {

// Takes one line per value, so a line break inside an argument would shift what follows. The count
// keeps empty arguments: "" is read back as an empty line.
std::optional<Recording> parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  Recording r;
  if (!std::getline(in, line) || line != "BEGIN") return std::nullopt;
  std::getline(in, r.working_dir);
  std::getline(in, line);
  const int count = std::stoi(line);
  for (int k = 0; k < count; ++k) {
    std::getline(in, line);
    r.args.push_back(line);
  }
  std::getline(in, r.mark);
  // The command name in parentheses may itself hold blanks or ")", so reading starts behind the
  // last ")" and the blank after it.
  std::getline(in, line);
  // /proc/PID/stat: pid (comm) state ppid pgrp session ...
  std::istringstream stat(line.substr(line.rfind(')') + 2));
  std::string state;
  pid_t group = 0;
  stat >> state >> r.parent >> group >> r.session;
  return r;
}

}  // namespace

// Results come in directory order, not start order. A folder that cannot be opened gives an empty
// list.
std::vector<Recording> read_recordings(const std::filesystem::path& log) {
  std::vector<Recording> recordings;
  const auto prefix = log.filename().string() + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(log.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.ends_with(".tmp")) continue;
    if (auto r = parse(read_file(entry.path()))) recordings.push_back(std::move(*r));
  }
  return recordings;
}

// After the deadline it returns whatever is there, so callers check the size before they index.
std::vector<Recording> wait_for_recordings(const std::filesystem::path& log, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto recordings = read_recordings(log);
    if (recordings.size() >= count || std::chrono::steady_clock::now() > deadline) return recordings;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; it is then skipped.
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream stat(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    stat >> state >> parent;
    if (parent == self && state == "Z") zombies.push_back(std::stoi(name));
  }
  return zombies;
}

}  // namespace nk::test
