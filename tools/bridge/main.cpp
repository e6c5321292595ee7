// nk-bridge [--progress] NAME [ARGS_JSON]: runs one launcher command outside the window, for
// tests, scripts and support. Prints {"ok":VALUE} (exit 0) or {"err":"TEXT"} (exit 1).
// With --progress every progress event of a long run is written to stderr as one JSON line.
// SIGINT or SIGTERM stops a running download, repair or verification as the page's cancel does
// (the answer is then the stopped text); with no run going, the signal ends the program.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/json.hpp"
#include "host/command_log.hpp"
#include "core/version.hpp"
#include "platform/process_memory.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"

namespace {

int usage(const std::string& why) {
  std::cerr << "nk-bridge: " << why << "\n"
            << "usage: nk-bridge [--progress] NAME [ARGS_JSON]\n"
            << "  --progress  write each progress event of a long run to stderr, one JSON line each\n"
            << "  NAME        a launcher command, e.g. get_config or verify_client\n"
            << "  ARGS_JSON   a JSON object of the command's arguments (default {})\n";
  return 2;
}

#ifdef _WIN32
// Ctrl+C and Ctrl+Break stop the running run; the system calls the handler on a thread of its
// own. With no run going, the default handler ends the program.
const nk::CommandTable* stop_table = nullptr;

BOOL WINAPI on_console_stop(DWORD) {
  const auto stopped = stop_table->dispatch("cancel_run", nk::Json::object());
  return stopped && *stopped == true ? TRUE : FALSE;
}

class StopWatcher {
 public:
  explicit StopWatcher(const nk::CommandTable& table) {
    stop_table = &table;
    ::SetConsoleCtrlHandler(on_console_stop, TRUE);
  }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;
  ~StopWatcher() { ::SetConsoleCtrlHandler(on_console_stop, FALSE); }
};
#else
// The self-pipe: the handler only writes the signal's number, a thread of ours acts on it.
int signal_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int signal_number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const auto written = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// Stops the running run on SIGINT/SIGTERM; a signal with no run going ends the program as it
// would have without this watcher. A zero byte ends the watcher.
class StopWatcher {
 public:
  explicit StopWatcher(const nk::CommandTable& table) {
    if (pipe(signal_pipe) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    thread_ = std::thread([&table] {
      for (;;) {
        unsigned char byte = 0;
        const auto got = read(signal_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == 0) return;
        const auto stopped = table.dispatch("cancel_run", nk::Json::object());
        if (stopped && *stopped == true) continue;
        std::signal(byte, SIG_DFL);
        std::raise(byte);
      }
    });
  }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;
  ~StopWatcher() {
    if (!thread_.joinable()) return;
    const unsigned char quit = 0;
    [[maybe_unused]] const auto written = write(signal_pipe[1], &quit, 1);
    thread_.join();
  }

 private:
  std::thread thread_;
};
#endif

}  // namespace

int main(int argc, char** argv) {
  nk::platform::share_one_heap_pool();
  if (nk::asks_for_version(argc, argv)) return nk::print_version("nk-bridge");
  int first = 1;
  bool progress = false;
  if (argc > 1 && std::string(argv[1]) == "--progress") {
    progress = true;
    first = 2;
  }
  const int rest = argc - first;
  if (rest < 1 || rest > 2) return usage("expected a command name and at most one argument object");
  const std::string name = argv[first];
  nk::Json args = nk::Json::object();
  if (rest == 2) {
    auto parsed = nk::parse_json_strict(argv[first + 1]);
    if (!parsed) return usage("ARGS_JSON is not valid JSON: " + parsed.error());
    if (!parsed->is_object()) return usage("ARGS_JSON must be a JSON object");
    args = std::move(*parsed);
  }

  nk::CommandServices services;
  std::mutex err_mutex;
  if (progress) {
    services.push = [&err_mutex](const nk::Json& event) {
      std::lock_guard lock(err_mutex);
      std::cerr << nk::dump_compact(event) << std::endl;
    };
  }
  const nk::CommandTable table = nk::make_command_table(services);
  const StopWatcher watcher(table);
  nk::CommandLog log(nk::CommandLog::default_file());
  log.session("nk-bridge");
  auto answer = nk::dispatch_logged(table, log, name, args);
  const bool ok = answer.has_value();
  nk::Json line = nk::Json::object();
  // Moved, not copied: an answer as large as a whole manifest would stand twice in memory.
  if (ok) {
    line["ok"] = std::move(*answer);
  } else {
    line["err"] = std::move(answer.error());
  }
  std::cout << nk::dump_compact(line) << std::endl;
  return ok ? 0 : 1;
}
