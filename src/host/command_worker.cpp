/*
 * Callers queue jobs with submit, and one thread takes them in order, runs each through
 * dispatch_logged and posts the answer to the UI thread. mutex_ guards the queue and both flags,
 * but is not held while a command runs, so submit and busy stay quick during a long one.
 */
#include "host/command_worker.hpp"

#include <memory>
#include <utility>

namespace nk {

// thread_ is declared last in the class, so all that run() uses is built before the thread starts.
CommandWorker::CommandWorker(const CommandTable& table, CommandLog& log, PostToUi post, StartupTimes* startup)
    : table_(table), log_(log), post_(std::move(post)), startup_(startup), thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandWorker::submit(std::string name, Json args, Answer answer) {
  if (startup_ != nullptr) startup_->first_command(log_);
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(name), std::move(args), std::move(answer)});
  }
  wake_.notify_one();
}

bool CommandWorker::busy() const {
  std::lock_guard lock(mutex_);
  return running_job_ || !jobs_.empty();
}

void CommandWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end the loop: jobs still queued are run first, and the
      // destructor's join waits for them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, so busy() cannot see an empty queue and no running job
      // in between.
      running_job_ = true;
    }
    auto result = std::make_shared<Result<Json>>(dispatch_logged(table_, log_, job.name, job.args));
    // The answer callback holds page objects that belong to the UI thread: it is moved there
    // whole and released there.
    post_([answer = std::move(job.answer), result]() mutable { answer(std::move(*result)); });
    if (startup_ != nullptr) startup_->first_answer();
    std::lock_guard lock(mutex_);
    running_job_ = false;
  }
}

}  // namespace nk
