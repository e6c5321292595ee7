#pragma once
// A small file server on 127.0.0.1 for transfer tests, written on plain sockets so every byte
// of its answers is under the test's control: strong ETags, Range with If-Range, a connection
// cut after some body bytes, chosen error statuses, a slow pace, and a count of body bytes
// served per file.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nk::test {

class RangeFileServer {
 public:
  static constexpr std::size_t kNoLength = static_cast<std::size_t>(-1);

  struct File {
    std::string content;
    std::string etag;  // sent as ETag when not empty (quotes included)
    // Cut the connection after this many body bytes, for the next `drops` answers.
    std::size_t drop_after = 0;
    int drops = 0;
    // Answer the next requests with these statuses, one each, before serving the file.
    std::vector<int> statuses;
    std::string retry_after;  // sent with those statuses when not empty
    // Declared Content-Length instead of the real one (0: the real one; kNoLength: none, the
    // body ends when the connection closes).
    std::size_t claimed_length = 0;
    // Answer every request with the whole file, as a server without range support does.
    bool ignore_ranges = false;
    // Never answer: the request is read and the connection held until the client leaves.
    bool silent = false;
  };

  RangeFileServer();
  ~RangeFileServer();
  RangeFileServer(const RangeFileServer&) = delete;
  RangeFileServer& operator=(const RangeFileServer&) = delete;

  // Path ("/patches/a.pak") -> file. May be called while serving.
  void set(const std::string& path, File file);
  // Bytes per second for every body (0: as fast as possible).
  void set_pace(std::size_t bytes_per_second) { pace_ = bytes_per_second; }
  std::string url(const std::string& path = {}) const;
  std::size_t served(const std::string& path) const;  // body bytes sent for that path
  std::vector<std::string> request_lines() const;     // "GET /x HTTP/1.1" and any Range header

 private:
  void accept_loop();
  void serve(int fd);
  void serve_connection(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> pace_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::string, std::size_t> served_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

}  // namespace nk::test
