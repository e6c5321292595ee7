/*
 * Starts nk-devserver as a child process and returns from the constructor once the server has
 * printed its address. Stdout goes to a pipe, read only for that first line; stderr goes to a log
 * file of its own, which log() reads and stop() deletes. The destructor calls stop().
 */
#include "devserver_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace nk::test {

DevServerProcess::DevServerProcess(const std::vector<std::string>& args) {
  static int counter = 0;
  log_path_ = std::filesystem::temp_directory_path() /
              ("nk-devserver-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log");
  int out[2];
  // The pipe's own descriptors close at execv(); the copies made by dup2() lose the flag and stay
  // open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {built_program("nk-devserver")};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int err = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(out[1]);

  // The first line, within 20 s (the manifest of the folder is built before it).
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  const std::string prefix = "listening on http://127.0.0.1:";
  if (!line.starts_with(prefix) || line.find('\n') == std::string::npos) {
    // The log is read before stop() deletes it, and stop() is called by hand because a throwing
    // constructor gets no destructor call.
    const std::string text = log();
    stop();
    throw std::runtime_error("nk-devserver did not start: " + line + text);
  }
  url_ = line.substr(0, line.find('\n')).substr(std::string("listening on ").size());
  // The last colon is the one before the port, as "http:" has a colon too: a url_ ending in
  // ":8080" gives 8080.
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

DevServerProcess::~DevServerProcess() { stop(); }

void DevServerProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so the destructor's later stop() does not signal a pid that may
    // be reused.
    pid_ = -1;
  }
  std::error_code ec;
  std::filesystem::remove(log_path_, ec);
}

std::string DevServerProcess::log() const {
  std::error_code ec;
  return std::filesystem::exists(log_path_, ec) ? read_file(log_path_) : std::string();
}

}  // namespace nk::test
