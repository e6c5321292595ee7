/*
 * Runs a small HTTP server with one thread for accepting and one for each connection. serve()
 * reads a request up to its blank line, records it, hands it to the route with the longest
 * matching prefix, then closes the socket, so a connection carries one request. mutex_ guards
 * requests_ and threads_ but not routes_, so routes must be registered before a client connects.
 */
#include "support/win/raw_http_server.hpp"

#include <ws2tcpip.h>

#include <stdexcept>

namespace nk::test {

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // Winsock may take fewer bytes than offered, so the loop offers the rest again.
    const int sent = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawConnection::dribble(std::string_view bytes, std::chrono::milliseconds pause) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (at > 0) std::this_thread::sleep_for(pause);
    if (!send(bytes.substr(at, 1))) return false;
  }
  return true;
}

bool RawConnection::respond(int status, std::string_view body, std::string_view extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n";
  // Each extra header must bring its own CRLF, because the blank line that ends the head follows
  // directly.
  head += extra_headers;
  head += "\r\n";
  return send(head) && send(body);
}

RawHttpServer::RawHttpServer() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname() reads it back below.
  address.sin_port = 0;
  if (listener_ == INVALID_SOCKET || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    throw std::runtime_error("the test server cannot listen on loopback");
  }
  int size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;  // closed by the destructor
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, client] { serve(client); });
    }
  });
}

RawHttpServer::~RawHttpServer() {
  ::closesocket(listener_);
  // Closing the listener makes accept() fail and ends this thread. After the join nothing adds to
  // threads_, so the loop can walk it without the lock.
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  ::WSACleanup();
}

void RawHttpServer::route(const std::string& prefix, Route handler) { routes_[prefix] = std::move(handler); }

std::string RawHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RawRequest> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawHttpServer::serve(SOCKET client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  RawRequest request;
  std::size_t at = 0;
  for (bool first = true;; first = false) {
    const auto end = head.find("\r\n", at);
    // An empty line ends the headers; whatever follows it in the buffer is ignored.
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    if (first) {
      const auto space = line.find(' ');
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes two characters from 4:
      // "/a".
      request.target = line.substr(space + 1, line.rfind(' ') - space - 1);
    } else {
      request.header_lines.push_back(line);
    }
    at = end + 2;
  }
  {
    // Recorded before the route answers, so a client that has its response finds its request in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  RawConnection connection(client);
  const Route* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [prefix, handler] : routes_) {
    if (request.target.starts_with(prefix) && prefix.size() >= best_length) {
      best = &handler;
      best_length = prefix.size();
    }
  }
  if (best != nullptr) (*best)(request, connection);
  else connection.respond(404, "not here");
  ::shutdown(client, SD_BOTH);
  ::closesocket(client);
}

}  // namespace nk::test
