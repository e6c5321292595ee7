#pragma once
// nginx on loopback serving a folder as it stands (a real web server's reading of addresses:
// percent-decoding, query strings, fragments), started by the test and stopped with it.
#include <filesystem>
#include <string>
#include <string_view>

namespace nk::test {

class NginxServer {
 public:
  // Serves `root` on 127.0.0.1 and a free port; throws when nginx cannot be started.
  explicit NginxServer(std::filesystem::path root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = {}) const;

 private:
  std::filesystem::path work_;
  int port_ = 0;
};

}  // namespace nk::test
