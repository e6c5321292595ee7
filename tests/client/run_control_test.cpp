/*
 * Feeds hand-made progress snapshots to a RunControl and checks what reaches its callback, what
 * last() then holds, and that a cancel crosses threads. Each test builds its own control, so no
 * phase, count or timing carries over from one to the next.
 */
#include "client/control/run_control.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace nk {
namespace {

TEST(RunControl, ThrottlesWithinAPhaseButAlwaysSendsNewPhasesAndTheLastSnapshot) {
  std::vector<RunProgress> seen;
  // With an hour between snapshots the interval cannot run out during the test, so a second send
  // can come only from flush() or a new phase.
  RunControl control([&](const RunProgress& p) { seen.push_back(p); }, std::chrono::hours(1));
  RunProgress p;
  p.phase = RunPhase::Downloading;
  p.bytes_total = 100;
  for (std::uint64_t bytes = 0; bytes <= 100; bytes += 10) {
    p.bytes_done = bytes;
    control.report(p);
  }
  ASSERT_EQ(seen.size(), 1u);  // the phase's first snapshot only
  control.flush();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back().bytes_done, 100u);
  control.flush();  // nothing new: nothing sent twice
  EXPECT_EQ(seen.size(), 2u);
  p.phase = RunPhase::Installing;
  control.report(p);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(control.last()->phase, RunPhase::Installing);
}

TEST(RunControl, SpeedAndTimeLeftFollowTheBytes) {
  RunControl control([](const RunProgress&) {}, std::chrono::milliseconds(0));
  RunProgress p;
  p.phase = RunPhase::Downloading;
  p.bytes_total = 10'000'000;
  control.report(p);
  EXPECT_EQ(control.last()->bytes_per_second, 0);
  EXPECT_FALSE(control.last()->seconds_left);
  // The pause bounds the speed: 1,000,000 bytes over at least 0.3 s is at most about 3.33 million
  // a second, under the 3.45 million limit below. The lower limit lets a busy machine take nearly
  // 2 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.bytes_done = 1'000'000;
  control.report(p);
  const RunProgress last = *control.last();
  EXPECT_GT(last.bytes_per_second, 1'000'000 / 2.0);
  EXPECT_LT(last.bytes_per_second, 1'000'000 / 0.29);
  ASSERT_TRUE(last.seconds_left);
  EXPECT_NEAR(*last.seconds_left, 9'000'000 / last.bytes_per_second, 1e-6);
  const Json json = to_json(last);
  EXPECT_EQ(json["phase"], "downloading");
  EXPECT_EQ(json["bytesDone"], 1'000'000);
}

TEST(RunControl, CountsNeverGoBackWithinAPhase) {
  RunControl control;
  RunProgress p;
  p.phase = RunPhase::Downloading;
  p.bytes_total = 100;
  p.bytes_done = 60;
  p.files_done = 2;
  control.report(p);
  p.bytes_done = 20;  // a file started over
  p.files_done = 1;
  control.report(p);
  EXPECT_EQ(control.last()->bytes_done, 60u);
  EXPECT_EQ(control.last()->files_done, 2u);
  // 70 passes the 60 held since the first report, so it is taken as it stands.
  p.bytes_done = 70;
  control.report(p);
  EXPECT_EQ(control.last()->bytes_done, 70u);
  p.phase = RunPhase::Installing;  // a new phase counts afresh
  p.bytes_done = 0;
  control.report(p);
  EXPECT_EQ(control.last()->bytes_done, 0u);
}

TEST(RunControl, CancelIsSeenFromAnotherThread) {
  RunControl control;
  // Joining first means the cancel has finished before the flag is read, so the check needs no
  // wait.
  std::thread([&] { control.cancel(); }).join();
  EXPECT_TRUE(control.cancelled());
}

}  // namespace
}  // namespace nk
