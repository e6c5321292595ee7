#pragma once
// Runs the page's commands one at a time, in arrival order, on one thread of their own, so
// a window's main loop never waits for a command (a download run can take minutes). Every
// window host (GTK, WebView2) uses it, each with its own way onto its UI thread.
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
#include "host/startup_times.hpp"

namespace nk {

class CommandWorker {
 public:
  // Called on the UI thread with the command's answer.
  using Answer = std::function<void(Result<Json>)>;
  // Runs a task on the UI thread from any thread, tasks of one thread in the order posted,
  // and destroys the task there.
  using PostToUi = std::function<void(std::function<void()>)>;

  // Every command is written to `log` as it ends; answers reach the UI thread through `post`.
  // The first command submitted closes the window's `startup` line in the log.
  CommandWorker(const CommandTable& table, CommandLog& log, PostToUi post, StartupTimes* startup = nullptr);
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
  PostToUi post_;
  StartupTimes* startup_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool running_job_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nk
