#pragma once
// Runs the page's commands one at a time, in arrival order, on one thread of their own, so
// the window's main loop never waits for a command (a download run can take minutes).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "core/result.hpp"
#include "host/command_log.hpp"
#include "host/command_table.hpp"

namespace nk::gtk {

class CommandWorker {
 public:
  // Called on the UI thread with the command's answer.
  using Answer = std::function<void(Result<Json>)>;

  // Every command is written to `log` as it ends.
  CommandWorker(const CommandTable& table, CommandLog& log);
  ~CommandWorker();  // waits for the running command; call only when the worker is idle
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  void submit(std::string name, Json args, Answer answer);

  const CommandTable& table() const { return table_; }

  // True while a command runs or waits; the process then ends without waiting for it.
  bool busy() const;

 private:
  struct Job {
    std::string name;
    Json args;
    Answer answer;
  };
  void run();

  const CommandTable& table_;
  CommandLog& log_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool running_job_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nk::gtk
