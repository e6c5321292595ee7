// The plan of a run: which present files it fetches, and how often it reads them to decide.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "client/plan/update_plan.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// How often each file of one folder is opened while it is watched (the kernel's own count).
class OpenCounter {
 public:
  explicit OpenCounter(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~OpenCounter() {
    if (fd_ >= 0) close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  bool watching() const { return fd_ >= 0; }

  std::map<std::string, int> opens() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
      const ssize_t got = read(fd_, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->len > 0) ++opens_[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens_;
  }

 private:
  int fd_;
  std::map<std::string, int> opens_;
};

class UpdatePlanTest : public ::testing::Test {
 protected:
  TempDir state_;
  ScopedEnv state_env_{"XDG_STATE_HOME", state_.str().c_str()};
  TempDir dir_;
};

// A present file that cannot be read fails the plan at its entry; the files before it are read
// once, by the check that found the failure, never a second time to learn which entry it was.
TEST_F(UpdatePlanTest, AFailingFileIsFoundWithoutReadingTheClientTwice) {
  write_file(dir_ / "changed.pak", "local edit");
  write_file(dir_ / "same.pak", "same");
  fs::create_directories(dir_ / "folder.pak");
  write_file(dir_ / "after.pak", "after");
  ManifestDoc manifest;
  manifest.files = {
      ManifestFile{"changed.pak", platform::sha256_hex("server"), 6, false},
      ManifestFile{"same.pak", platform::sha256_hex("same"), 4, false},
      ManifestFile{"folder.pak", platform::sha256_hex("x"), 1, false},
      ManifestFile{"after.pak", platform::sha256_hex("new after"), 9, false},
  };
  for (const CheckMode mode : {CheckMode::Full, CheckMode::Quick}) {
    OpenCounter counter(dir_.path());
    ASSERT_TRUE(counter.watching());
    RunControl control;
    auto plan = plan_update(dir_.path(), dir_.str(), manifest, PlanKind::MissingAndChanged, control, mode);
    ASSERT_TRUE(plan);
    ASSERT_TRUE(plan->failure);
    EXPECT_EQ(plan->failure->index, 2u);
    EXPECT_EQ(plan->failure->text, "Is a directory (os error 21)");
    ASSERT_EQ(plan->work.size(), 1u) << plan->work.back().relative;
    EXPECT_EQ(plan->work.front().relative, "changed.pak");
    const auto opens = counter.opens();
    EXPECT_EQ(opens.at("changed.pak"), 1);
    EXPECT_EQ(opens.at("same.pak"), 1);
  }
}

// Which files a run fetches: what its kind and the file's state say, every combination.
TEST(FetchesFile, AnAbsentFileAlwaysAChangedOneOnlyWhenTheRunReplacesChangedFiles) {
  using S = EntryState;
  struct Case {
    PlanKind kind;
    EntryState state;
    bool fetched;
  };
  const std::vector<Case> cases = {
      {PlanKind::MissingOnly, S::Missing, true},        {PlanKind::MissingAndChanged, S::Missing, true},
      {PlanKind::MissingOnly, S::Modified, false},      {PlanKind::MissingAndChanged, S::Modified, true},
      {PlanKind::MissingOnly, S::Ok, false},            {PlanKind::MissingAndChanged, S::Ok, false},
      {PlanKind::MissingOnly, S::InUse, false},         {PlanKind::MissingAndChanged, S::InUse, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetches_file(c.kind, c.state), c.fetched)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.state);
  }
}

}  // namespace
}  // namespace nk
