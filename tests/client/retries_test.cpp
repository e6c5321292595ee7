// When a whole file or one range of it is tried again: failures in a row, attempts in all, and
// the pause before the next one.
#include <gtest/gtest.h>

#include <vector>

#include "client/transfer/retries.hpp"
#include "client/transfer/transfer_session.hpp"

namespace nk {
namespace {

using namespace std::chrono_literals;

// One attempt: how far it got, how it ended, and what the server asked for.
struct Attempt {
  std::uint64_t reached = 0;
  bool short_answer = false;  // ended well, short of the whole
  bool kept = true;           // what it moved on stays (a part file that can be continued)
  std::optional<std::chrono::seconds> retry_after;
};

struct Case {
  const char* name;
  std::vector<Attempt> attempts;
  std::vector<RetryVerdict> verdicts;
};

TEST(Retries, FollowOneRuleForFilesAndRanges) {
  TransferOptions options;
  options.attempts = 3;
  options.most_attempts = 5;
  options.retry_pause = 100ms;
  const RetryVerdict give_up{RetryNext::GiveUp};
  const RetryVerdict too_slow{RetryNext::TooSlow};
  const Case cases[] = {
      {"failures in a row double the pause, then give up",
       {{0}, {0}, {0}},
       {{RetryNext::Retry, 100ms}, {RetryNext::Retry, 200ms}, give_up}},
      {"an attempt that moved on starts the count again",
       {{0}, {10}, {10}, {10}},
       {{RetryNext::Retry, 100ms}, {RetryNext::Retry, 100ms}, {RetryNext::Retry, 200ms}, give_up}},
      {"progress that is not kept does not count",
       {{0}, {10, false, false}, {20, false, false}},
       {{RetryNext::Retry, 100ms}, {RetryNext::Retry, 200ms}, give_up}},
      {"a server moving on a byte at a time is given up on after the most attempts",
       {{1}, {2}, {3}, {4}, {5}},
       {{RetryNext::Retry, 100ms}, {RetryNext::Retry, 100ms}, {RetryNext::Retry, 100ms}, {RetryNext::Retry, 100ms},
        too_slow}},
      {"short answers go on at once, within the most attempts",
       {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}},
       {{RetryNext::Retry}, {RetryNext::Retry}, {RetryNext::Retry}, {RetryNext::Retry}, too_slow}},
      {"Retry-After lengthens the pause, never beyond a minute",
       {{0, false, true, 2s}, {0, false, true, 3600s}},
       {{RetryNext::Retry, 2000ms}, {RetryNext::Retry, 60000ms}}},
  };
  for (const Case& c : cases) {
    Retries retries;
    std::uint64_t progress = 0;
    ASSERT_EQ(c.attempts.size(), c.verdicts.size()) << c.name;
    for (std::size_t i = 0; i < c.attempts.size(); ++i) {
      const Attempt& attempt = c.attempts[i];
      retries.started(progress);
      if (attempt.kept) progress = std::max(progress, attempt.reached);
      const bool kept = attempt.kept && retries.moved_on(progress);
      const RetryVerdict verdict = attempt.short_answer
                                       ? retries.after_short_answer(options)
                                       : retries.after_transient(kept, options, attempt.retry_after);
      EXPECT_EQ(verdict.next, c.verdicts[i].next) << c.name << ", attempt " << i + 1;
      EXPECT_EQ(verdict.pause, c.verdicts[i].pause) << c.name << ", attempt " << i + 1;
    }
  }
}

}  // namespace
}  // namespace nk
