// The command worker's start-up hook: what a launcher version does to prove itself to the stub
// runs once, after the first command was answered, and never before any command arrived.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "host/command_worker.hpp"

namespace nk {
namespace {

TEST(CommandWorkerStartup, TheAnsweringTaskRunsOnceAfterTheFirstAnswer) {
  CommandTable table;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  table.add({"slow", {}, [released](const DecodedArgs&) -> Result<Json> {
               released.wait();
               return Json("done");
             }});
  CommandLog log(std::nullopt);
  StartupTimes startup;
  std::atomic<int> ran{0};
  std::atomic<int> answers_before_task{-1};
  std::atomic<int> answers{0};
  startup.when_answering([&] {
    answers_before_task = answers.load();
    ++ran;
  });
  {
    CommandWorker worker(table, log, [&](std::function<void()> task) {
      task();
      ++answers;
    }, &startup);
    worker.submit("slow", Json::object(), [](Result<Json>) {});
    worker.submit("slow", Json::object(), [](Result<Json>) {});
    // The command has arrived but is not answered: nothing is marked yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ran.load(), 0);
    release.set_value();
    while (worker.busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(answers_before_task.load(), 1);
}

}  // namespace
}  // namespace nk
