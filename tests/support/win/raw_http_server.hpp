#pragma once
// A loopback HTTP/1.1 server for the Windows tests, on Winsock: each route writes its raw
// answer (status line, headers, body, pauses) to the connection, so a test controls every
// byte and every delay. Requests are recorded with their request line and headers.
#include <winsock2.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nk::test {

class RawConnection {
 public:
  explicit RawConnection(SOCKET socket) : socket_(socket) {}
  // False once the client has gone.
  bool send(std::string_view bytes);
  // Sends `bytes` one at a time, `pause` apart (a server that answers byte by byte).
  bool dribble(std::string_view bytes, std::chrono::milliseconds pause);
  // A complete response with a body and its length.
  bool respond(int status, std::string_view body, std::string_view extra_headers = {});

 private:
  SOCKET socket_;
};

struct RawRequest {
  std::string target;
  std::vector<std::string> header_lines;
};

class RawHttpServer {
 public:
  using Route = std::function<void(const RawRequest&, RawConnection&)>;

  RawHttpServer();
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // A route for every target that starts with `prefix`; the longest prefix wins.
  void route(const std::string& prefix, Route handler);
  int port() const { return port_; }
  std::string url(std::string_view path) const;
  std::vector<RawRequest> requests() const;

 private:
  void serve(SOCKET client);

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::map<std::string, Route> routes_;
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace nk::test
