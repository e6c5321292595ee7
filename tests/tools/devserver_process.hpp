#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nk::test {

// nk-devserver running in the background for one test: started with the given arguments, ready
// once it printed its address, stopped with SIGTERM when the object goes.
class DevServerProcess {
 public:
  explicit DevServerProcess(const std::vector<std::string>& args);
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  const std::string& url() const { return url_; }  // http://127.0.0.1:PORT
  int port() const { return port_; }
  std::string log() const;  // what it wrote to stderr so far

 private:
  void stop();

  pid_t pid_ = -1;
  std::string url_;
  int port_ = 0;
  std::filesystem::path log_path_;
};

}  // namespace nk::test
