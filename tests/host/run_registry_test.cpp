// The run registry and the commands around it: progress events, stop and run state.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/sha256.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "host/run_registry.hpp"

#include "core/log_notes.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace nk {
namespace {

using namespace std::chrono_literals;

// Collects pushed events from whichever thread sends them.
struct Events {
  std::mutex mutex;
  std::vector<Json> list;
  PushSink sink() {
    return [this](const Json& event) {
      std::lock_guard lock(mutex);
      list.push_back(event);
    };
  }
  std::vector<Json> copy() {
    std::lock_guard lock(mutex);
    return list;
  }
};

TEST(RunRegistry, EventsCarryTheRunAndItsEndAndTheStateFollowsIt) {
  Events events;
  RunRegistry registry(events.sink());
  EXPECT_EQ(registry.state(), nullptr);
  EXPECT_FALSE(registry.stop(StopReason::Cancel)) << "nothing runs";
  {
    auto run = registry.begin(RunKind::Repair);
    EXPECT_EQ(registry.state(), (Json{{"id", 1}, {"kind", "repair"}, {"progress", nullptr}}));
    RunProgress progress;
    progress.phase = RunPhase::Downloading;
    progress.files_total = 3;
    progress.current = {"a.pak"};
    run.control().report(progress);
    progress.files_done = 1;
    run.control().report(progress);  // within the rate limit: held back, but the state has it
    const Json state = registry.state();
    EXPECT_EQ(state["kind"], "repair");
    EXPECT_EQ(state["progress"]["filesDone"], 1);
    EXPECT_EQ(state["progress"]["phase"], "downloading");
    EXPECT_FALSE(run.control().cancelled());
    EXPECT_TRUE(registry.stop(StopReason::Cancel));
    EXPECT_TRUE(run.control().cancelled());
  }
  EXPECT_EQ(registry.state(), nullptr);
  const auto list = events.copy();
  ASSERT_EQ(list.size(), 3u) << Json(list).dump();
  EXPECT_EQ(list[0]["running"], true);
  EXPECT_EQ(list[0]["filesDone"], 0);
  // The held-back snapshot goes out when the run ends, then the end itself.
  EXPECT_EQ(list[1]["filesDone"], 1);
  EXPECT_EQ(list[1]["running"], true);
  EXPECT_EQ(list[2]["running"], false);
  EXPECT_EQ(list[2]["filesDone"], 1);
  EXPECT_EQ(list[2]["current"], Json::array({"a.pak"}));
  for (const Json& event : list) {
    EXPECT_EQ(event["id"], 1);
    EXPECT_EQ(event["kind"], "repair");
    EXPECT_EQ(event["filesTotal"], 3);
  }

  // A new run gets a new id and a stop of the old one does not reach it.
  auto next = registry.begin(RunKind::Verify);
  EXPECT_EQ(registry.state()["id"], 2);
  EXPECT_EQ(registry.state()["kind"], "verify");
  EXPECT_FALSE(next.control().cancelled());
}

TEST(RunRegistry, AStoppedRunLeavesANoteWithItsReasonAndHowFarItCame) {
  (void)take_log_notes();
  const struct {
    std::optional<StopReason> first;
    std::optional<StopReason> second;
    std::string note;
  } cases[] = {
      {StopReason::Pause, std::nullopt, "download paused by the player at 2 of 5 files, 300 of 900 bytes"},
      {StopReason::Cancel, std::nullopt, "download stopped by the player at 2 of 5 files, 300 of 900 bytes"},
      // The first word counts: a cancel after a pause does not turn it into a pause, or back.
      {StopReason::Pause, StopReason::Cancel, "download paused by the player at 2 of 5 files, 300 of 900 bytes"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    RunRegistry registry;
    {
      auto run = registry.begin(RunKind::Download);
      RunProgress progress;
      progress.files_done = 2;
      progress.files_total = 5;
      progress.bytes_done = 300;
      progress.bytes_total = 900;
      run.control().report(progress);
      for (const auto& reason : {c.first, c.second}) {
        if (reason) {
          EXPECT_TRUE(registry.stop(*reason));
        }
      }
    }
    const auto notes = take_log_notes();
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty());
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{c.note});
    }
  }
}

TEST(RunRegistry, AnEndWithoutAnySnapshotStillTellsTheRunEnded) {
  Events events;
  RunRegistry registry(events.sink());
  { auto run = registry.begin(RunKind::Verify); }
  const auto list = events.copy();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"], "verify");
  EXPECT_EQ(list[0]["running"], false);
  EXPECT_EQ(list[0]["phase"], "manifest");
}

// A patch server whose files come slowly, so that a run is still going when it is stopped,
// long after its first files were installed (they land in groups, a tenth of a second apart).
class SlowPatchServer {
 public:
  explicit SlowPatchServer(int count) {
    Json files = Json::array();
    for (int i = 0; i < count; ++i) {
      const std::string name = "f" + std::to_string(i) + ".pak";
      contents_[name] = "content " + name;
      files.push_back({{"path", name}, {"sha256", platform::sha256_hex(contents_[name])}});
    }
    auto manifest = std::make_shared<std::string>(dump_compact(Json{{"files", files}}));
    server_.routes().Get("/patches/manifest.json", [manifest](const httplib::Request&, httplib::Response& res) {
      res.set_content(*manifest, "application/json");
    });
    server_.routes().Get(R"(/patches/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      const auto found = contents_.find(req.matches[1].str());
      if (found == contents_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/octet-stream");
    });
    server_.start();
  }
  std::string url(std::string_view path) const { return server_.url(path); }

 private:
  std::map<std::string, std::string> contents_;
  test::TestHttpServer server_;
};

TEST(RunCommands, CancelRunStopsARunningDownloadAtOnceAndRunStateShowsIt) {
  SlowPatchServer server(40);
  test::TempDir dir;
  LauncherConfig cfg = default_launcher_config();
  cfg.client_dir = dir.str();
  cfg.manifest_url = server.url("/patches/manifest.json");
  cfg.patch_base_url = server.url("/patches");
  Events events;
  const CommandTable table = make_command_table({.push = events.sink()});
  EXPECT_TRUE(table.immediate("cancel_run"));
  EXPECT_TRUE(table.immediate("run_state"));
  EXPECT_FALSE(table.immediate("download_missing_files"));
  EXPECT_EQ(table.dispatch("run_state", Json::object()).value(), nullptr);
  EXPECT_EQ(table.dispatch("cancel_run", Json::object()).value(), false);

  Result<Json> answer = fail("not answered");
  std::chrono::steady_clock::time_point answered;
  std::thread worker([&] {
    answer = table.dispatch("download_missing_files", {{"cfg", to_json(cfg)}});
    answered = std::chrono::steady_clock::now();
  });
  // Wait until a few files are in.
  Json state;
  for (int i = 0; i < 200; ++i) {
    state = table.dispatch("run_state", Json::object()).value();
    // The check before the transfers ends with every file counted too: only the transfers count.
    if (state.is_object() && state["progress"].is_object() && state["progress"]["phase"] == "downloading" &&
        state["progress"]["filesDone"].get<int>() >= 3) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(state.is_object()) << "the run never showed";
  EXPECT_EQ(state["kind"], "download");
  EXPECT_EQ(state["progress"]["phase"], "downloading");
  EXPECT_EQ(state["progress"]["filesTotal"], 40);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(table.dispatch("cancel_run", Json::object()).value(), true);
  worker.join();
  EXPECT_LT(answered - asked, 1s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kRunStopped);
  EXPECT_EQ(table.dispatch("run_state", Json::object()).value(), nullptr);

  const auto list = events.copy();
  ASSERT_GE(list.size(), 3u);
  std::uint64_t done = 0;
  for (const Json& event : list) {
    EXPECT_EQ(event["kind"], "download");
    if (event["phase"] != "downloading") continue;
    EXPECT_GE(event["filesDone"].get<std::uint64_t>(), done) << "files done went backwards";
    done = event["filesDone"].get<std::uint64_t>();
  }
  EXPECT_EQ(list.back()["running"], false);
  EXPECT_LT(done, 40u);

  // Verification is a run as well; it ends with the whole folder counted.
  events.list.clear();
  ASSERT_TRUE(table.dispatch("verify_client", {{"cfg", to_json(cfg)}}));
  const auto checked = events.copy();
  ASSERT_FALSE(checked.empty());
  EXPECT_EQ(checked.back()["kind"], "verify");
  EXPECT_EQ(checked.back()["running"], false);
  EXPECT_EQ(checked.back()["filesDone"], 40);
}

}  // namespace
}  // namespace nk
