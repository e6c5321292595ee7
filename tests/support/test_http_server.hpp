#pragma once
// In-process HTTP and HTTPS servers on loopback for tests, and the PEM files they need
// (a test CA and server certificates it signed), made with OpenSSL at test time.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nk::test {

// Keys and certificates written as PEM files into `folder`.
struct TestPki {
  explicit TestPki(const std::filesystem::path& folder);

  std::filesystem::path ca_cert;  // the CA that a test trusts
  // Signed by the CA for 127.0.0.1, ::1 and localhost.
  std::filesystem::path server_cert, server_key;
  // Signed by the CA, but for the host name wrong.example only.
  std::filesystem::path wrong_host_cert, wrong_host_key;
  // For 127.0.0.1, but signed by a second CA that nobody trusts.
  std::filesystem::path untrusted_cert, untrusted_key;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query, still percent-encoded
  httplib::Headers headers;
};

// A cpp-httplib server on 127.0.0.1 and a free port. Add routes through `routes()` before
// `start()`; the destructor stops it. Every request is recorded before it is handled.
class TestHttpServer {
 public:
  TestHttpServer();  // plain HTTP
  TestHttpServer(const std::filesystem::path& cert, const std::filesystem::path& key);  // HTTPS
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  httplib::Server& routes() { return *server_; }
  // Serves `files` (relative path -> content) under `prefix` ("/patches"); 404 for the rest.
  void serve_files(const std::string& prefix, std::map<std::string, std::string> files);
  void start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = {}) const;
  std::vector<RecordedRequest> requests() const;

 private:
  void record(const httplib::Request& request);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::shared_ptr<std::map<std::string, std::string>> files_;
};

}  // namespace nk::test
