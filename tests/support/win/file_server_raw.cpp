/*
 * Serves files held in memory over loopback HTTP. The constructor registers a single route on the
 * RawHttpServer wrapped by Server, and the maps move into that route's handler, which answers on
 * the connection's thread. url() and targets() pass straight through to the wrapped server.
 */
#include "support/file_server.hpp"

#include "support/win/raw_http_server.hpp"

namespace nk::test {
namespace {

// The target's path as the files are named: "%XX" turned back into its byte.
std::string decoded(std::string_view target) {
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size()) {
      out += static_cast<char>(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

}  // namespace

struct FileServer::Server {
  RawHttpServer http;
};

FileServer::FileServer(const std::string& prefix, std::map<std::string, std::string> files,
                       std::map<std::string, int> failing)
    : server_(std::make_unique<Server>()) {
  server_->http.route(prefix + "/", [prefix, files = std::move(files), failing = std::move(failing)](
                                        const RawRequest& request, RawConnection& connection) {
    // With the prefix "/patches", the target "/patches/a%20b.bin" decodes to "/patches/a b.bin"
    // and substr(9) leaves "a b.bin", the key for both maps.
    const std::string path = decoded(request.target).substr(prefix.size() + 1);
    // Looked up first, so a path in both maps gets its failing status.
    if (const auto status = failing.find(path); status != failing.end()) {
      connection.respond(status->second, "");
    } else if (const auto found = files.find(path); found != files.end()) {
      connection.respond(200, found->second, "Content-Type: application/octet-stream\r\n");
    } else {
      connection.respond(404, "<html><body>404 Not Found</body></html>", "Content-Type: text/html\r\n");
    }
  });
}

FileServer::~FileServer() = default;

std::string FileServer::url(std::string_view path) const { return server_->http.url(path); }

std::vector<std::string> FileServer::targets() const { return request_targets(server_->http); }

}  // namespace nk::test
