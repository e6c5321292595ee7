/*
 * Implements FileServer on cpp-httplib by forwarding to a TestHttpServer. The server starts last
 * in the constructor, once its routes and files are set.
 */
#include "support/file_server.hpp"

#include "support/test_http_server.hpp"

namespace nk::test {

struct FileServer::Server {
  TestHttpServer http;
};

FileServer::FileServer(const std::string& prefix, std::map<std::string, std::string> files,
                       std::map<std::string, int> failing)
    : server_(std::make_unique<Server>()) {
  for (const auto& [path, status] : failing) {
    // Captures the status by value, as the handler outlives this loop.
    server_->http.routes().Get(prefix + "/" + path, [status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
    });
  }
  server_->http.serve_files(prefix, std::move(files));
  server_->http.start();
}

// Defined here because unique_ptr needs the complete Server type to delete it.
FileServer::~FileServer() = default;

std::string FileServer::url(std::string_view path) const { return server_->http.url(path); }

std::vector<std::string> FileServer::targets() const { return request_targets(server_->http); }

}  // namespace nk::test
