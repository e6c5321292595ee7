#pragma once
// Files served over plain HTTP on loopback, for the suites that run on Linux and under Wine
// alike: cpp-httplib on Linux, Winsock on Windows (one implementation file each).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nk::test {

class FileServer {
 public:
  // Serves `files` (relative path -> content) under `prefix` ("/patches"), 404 for the rest;
  // each path in `failing` answers with its status instead. Listening when constructed.
  FileServer(const std::string& prefix, std::map<std::string, std::string> files,
             std::map<std::string, int> failing = {});
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;
  // Every request's target (path and query as sent), in order of arrival.
  std::vector<std::string> targets() const;

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

// The targets of the requests a server recorded, for either implementation.
template <class Server>
std::vector<std::string> request_targets(const Server& server) {
  std::vector<std::string> targets;
  for (const auto& request : server.requests()) targets.push_back(request.target);
  return targets;
}

}  // namespace nk::test
