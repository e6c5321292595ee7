#pragma once
// How long the window took to come up, from the program's start (as near to it as the program
// itself can see: its static initialisation) to the page's first command, with the steps
// between. One line in the diagnostics log at each start, so a player on a slow disk, or with a
// scanner opening every library first, can show where the seconds went.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nk {

class CommandLog;

class StartupTimes {
 public:
  // UI thread, in the order the steps happen ("window shown", "web view created").
  void mark(std::string_view step);
  // The first call writes the line ("host start-up: web view created 120 ms, window shown
  // 130 ms, first command 640 ms"); later calls do nothing.
  void first_command(CommandLog& log);

  // `task` runs once, on the worker's thread, as soon as the first command's answer is on its
  // way: the page is shown and the back end answers it (a launcher version proves itself so).
  void when_answering(std::function<void()> task);
  void first_answer();

  // Since the program's start.
  static std::chrono::milliseconds elapsed();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> steps_;
  bool written_ = false;
  std::function<void()> answering_;
};

}  // namespace nk
