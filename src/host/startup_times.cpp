#include "host/startup_times.hpp"

#include <utility>

#include <fmt/format.h>

#include "host/command_log.hpp"

namespace nk {

namespace {

// Initialised with the program's other statics, before main and before any library of the
// window is set up; the loader's own work before it is what bench/window measures from outside.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

}  // namespace

std::chrono::milliseconds StartupTimes::elapsed() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProgramStart);
}

void StartupTimes::mark(std::string_view step) {
  std::lock_guard lock(mutex_);
  steps_.emplace_back(std::string(step), elapsed());
}

void StartupTimes::first_command(CommandLog& log) {
  std::string line = "host start-up:";
  {
    std::lock_guard lock(mutex_);
    if (written_) return;
    written_ = true;
    for (const auto& [step, at] : steps_) line += fmt::format(" {} {} ms,", step, at.count());
  }
  log.note(fmt::format("{} first command {} ms", line, elapsed().count()));
}

void StartupTimes::when_answering(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  answering_ = std::move(task);
}

void StartupTimes::first_answer() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    task = std::exchange(answering_, nullptr);
  }
  if (task) task();
}

}  // namespace nk
