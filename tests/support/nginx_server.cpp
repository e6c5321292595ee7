/*
 * Runs a real nginx for one test from a private work folder. The constructor picks a free loopback
 * port, writes a configuration that keeps nginx's own files in that folder, starts the daemon
 * through run_process and waits for its pid file. The destructor sends the stop command with the
 * same prefix and configuration, waits for the pid file to go, then deletes the folder. The folder
 * path and the port are the only state, and url() builds addresses from the port.
 */
#include "support/nginx_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/run_process.hpp"

namespace nk::test {
namespace {

namespace fs = std::filesystem;

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves the port at 0, so bind lets the system choose one and getsockname
  // reads it back.
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string nginx_program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  throw std::runtime_error("nginx is not installed (scripts/setup installs it)");
}

}  // namespace

NginxServer::NginxServer(fs::path root) {
  static int counter = 0;
  // The process id separates test programs running side by side, and the counter separates servers
  // within one program.
  work_ = fs::temp_directory_path() / ("nk-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  fs::remove_all(work_);
  fs::create_directories(work_);
  port_ = free_port();
  const std::string w = work_.string();
  // Its workers run as an unprivileged user unless told otherwise, and would not read a
  // root-owned test folder.
  std::ofstream(work_ / "nginx.conf") << (::geteuid() == 0 ? "user root;\n" : "") << "daemon on;\nworker_processes 1;\npid " << w << "/nginx.pid;\n"
                                      << "error_log " << w << "/error.log;\nevents { worker_connections 64; }\n"
                                      << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
                                      << "  client_body_temp_path " << w << "/body;\n  proxy_temp_path " << w
                                      << "/proxy;\n  fastcgi_temp_path " << w << "/fastcgi;\n  uwsgi_temp_path " << w
                                      << "/uwsgi;\n  scgi_temp_path " << w << "/scgi;\n"
                                      << "  server { listen 127.0.0.1:" << port_ << "; root " << root.string()
                                      << "; }\n}\n";
  const auto started = run_process({nginx_program(), "-p", w, "-c", w + "/nginx.conf"});
  if (started.exit_code != 0) throw std::runtime_error("nginx did not start: " + started.err);
  // Daemonised: ready once the pid file is there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The pid file can appear after run_process has returned, because the process it waited for is
  // the one that detached the daemon. Polls every 20 ms, for at most 10 seconds.
  while (!fs::exists(work_ / "nginx.pid") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

NginxServer::~NginxServer() {
  const std::string w = work_.string();
  (void)run_process({nginx_program(), "-p", w, "-c", w + "/nginx.conf", "-s", "stop"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The stop command only signals the daemon. nginx removes its pid file as it exits, so this wait
  // keeps the folder in place until then.
  while (fs::exists(work_ / "nginx.pid") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing out of the destructor.
  fs::remove_all(work_, ignored);
}

std::string NginxServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace nk::test
