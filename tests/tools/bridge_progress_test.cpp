// nk-bridge --progress: the run's events on stderr, one JSON line each, and SIGINT/SIGTERM
// stopping a running download as the page's cancel does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "devserver_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The demo client is expected in a folder beside NK_BIN_DIR: "/b/bin" gives "/b/demo-client".
const fs::path kDemoClient = fs::path(NK_BIN_DIR).parent_path() / "demo-client";

// nk-bridge started in the background with its stdout and stderr on pipes.
class BridgeChild {
 public:
  BridgeChild(const std::vector<std::string>& args, const std::string& config_home) {
    int out[2], err[2];
    // On failure pid_ stays -1, so the destructor neither kills nor waits.
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // dup2() gives the child the pipes as stdout and stderr; the four original descriptors are
      // then spare and are closed before the program starts.
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]), close(out[1]), close(err[0]), close(err[1]);
      setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
      std::vector<std::string> argv_text = {test::built_program("nk-bridge")};
      argv_text.insert(argv_text.end(), args.begin(), args.end());
      std::vector<char*> argv;
      // These pointers reach into argv_text, which must not grow or move from here to execv().
      for (auto& a : argv_text) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv() fails. _exit() leaves without running the exit handlers copied
      // from the test process or flushing its buffered output a second time.
      _exit(127);
    }
    // The parent must drop its write ends, or read() would never report the end of either stream
    // after the child exits.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~BridgeChild() {
    // A failed ASSERT leaves the test before finish(); the child is then killed and reaped here.
    // The condition pid_ > 0 matters, as kill(-1) would signal every process this user may signal.
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  BridgeChild(const BridgeChild&) = delete;
  BridgeChild& operator=(const BridgeChild&) = delete;

  // The next whole line on stderr, or nothing once it ends or `limit` passes.
  std::optional<std::string> next_error_line(std::chrono::milliseconds limit = 20s) {
    // A fixed deadline, so several short reads share one limit instead of each starting a new one.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring several lines or half of one. Whole lines are handed out from the
      // buffer first, and a partial line waits there for its rest.
      if (const auto end = err_buffer_.find('\n'); end != std::string::npos) {
        std::string line = err_buffer_.substr(0, end);
        err_buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd fd{err_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const auto got = read(err_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      err_buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void signal(int number) const { kill(pid_, number); }

  // Waits for the end; answers the exit code (-1 when a signal ended it) and all of stdout.
  std::pair<int, std::string> finish() {
    // Stdout is drained before waitpid(): a child blocked on a full pipe would never exit.
    std::string out;
    char chunk[4096];
    for (;;) {
      const auto got = read(out_, chunk, sizeof chunk);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  // Set once the child is reaped, since its pid may then belong to another process and must not be
  // killed.
  bool waited_ = false;
  std::string err_buffer_;
};

class BridgeProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(kDemoClient / "bin64/Kaelis.exe")) << "build the demo_client target";
    fs::create_directories(client_);
  }
  std::string args(const std::string& url) const {
    const Json cfg{{"apiBaseUrl", url + "/api"},
                   {"manifestUrl", url + "/patches/manifest.json"},
                   {"patchBaseUrl", url + "/patches"},
                   {"serverName", "Norvex Kaelis"},
                   {"clientDir", client_.string()},
                   {"gameExe", ""}};
    return dump_compact(Json{{"cfg", cfg}});
  }
  test::TempDir root_;
  // Declared after root_, because members are initialised in that order and this one uses it.
  fs::path client_ = root_ / "client";
};

TEST_F(BridgeProgress, ASignalStopsTheRunningDownloadWithTheStoppedText) {
  // The client folder is not emptied between the two signals, so the second run starts with what
  // the first one left.
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    test::DevServerProcess server({"--client", kDemoClient.string(), "--slow"});
    BridgeChild bridge({"--progress", "download_missing_files", args(server.url())}, (root_ / "config").string());
    std::uint64_t done = 0;
    std::string kind;
    for (;;) {
      const auto line = bridge.next_error_line();
      ASSERT_TRUE(line) << "the progress lines ended before two files were in";
      auto event = parse_json_strict(*line);
      ASSERT_TRUE(event) << *line;
      kind = (*event)["kind"].get<std::string>();
      EXPECT_EQ((*event)["running"], true);
      if ((*event)["phase"] != "downloading") continue;
      const auto files = (*event)["filesDone"].get<std::uint64_t>();
      EXPECT_GE(files, done) << "files done went backwards";
      done = files;
      // Two finished files show that the transfer is under way, so the signal lands in the middle
      // of the run.
      if (done >= 2) break;
    }
    EXPECT_EQ(kind, "download");
    const auto asked = std::chrono::steady_clock::now();
    bridge.signal(number);
    const auto [code, out] = bridge.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, "{\"err\":\"Остановлено\"}\n");
    // Transfers run in parallel, so the small files may all be in; the large ones, throttled by
    // --slow, cannot be.
    EXPECT_FALSE(fs::exists(client_ / "data/textures/terrain.pak") && fs::exists(client_ / "data/textures/characters.pak") &&
                 fs::exists(client_ / "data/sounds/ambient.bnk"))
        << "the whole client arrived: the run was not stopped";
  }
}

TEST_F(BridgeProgress, AFinishedVerificationEndsWithTheWholeFolderCounted) {
  test::DevServerProcess server({"--client", kDemoClient.string()});
  BridgeChild bridge({"--progress", "verify_client", args(server.url())}, (root_ / "config").string());
  std::vector<Json> events;
  while (const auto line = bridge.next_error_line()) events.push_back(parse_json_strict(*line).value());
  // The loop above has read stderr until it ended or fell silent for 20 s, so what remains is to
  // collect stdout and the exit code.
  const auto [code, out] = bridge.finish();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out.starts_with("{\"ok\":{\"totalFiles\":")) << out;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["running"], false);
  EXPECT_EQ(events.back()["kind"], "verify");
  EXPECT_EQ(events.back()["filesDone"], events.back()["filesTotal"]);

  // Without --progress stderr stays quiet.
  const auto quiet = test::run_process({test::built_program("nk-bridge"), "verify_client", args(server.url())},
                                       {{"XDG_CONFIG_HOME", (root_ / "config").string()}});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace nk
