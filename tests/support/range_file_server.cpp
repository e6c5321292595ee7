/*
 * Serves files held in memory over hand-written HTTP, with faults a test can choose per path. One
 * thread accepts connections and gives each its own worker, which answers requests in turn until
 * the client leaves or an answer calls for closing. The mutex guards the files, byte counts,
 * request log, worker list and open sockets, while the pace and the stop flag are atomics read in
 * the middle of a body. Workers copy a file's entry under the lock and send without it, so set()
 * and the counters stay usable during a slow transfer.
 */
#include "support/range_file_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nk::test {
namespace {

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error return; without it SIGPIPE could end the test program.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Finds a header whatever its case in the request; `name` itself must be lower case. The leading
// line break in the search stops "range" from matching inside "If-Range". The value is cut from
// the original text, so an ETag keeps its case. A missing header gives an empty string.
std::string header(const std::string& head, const std::string& name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // Skips the line break (2), the name and the colon (1): for "range" the value is looked for from
  // at + 8.
  auto start = at + 2 + name.size() + 1;
  while (start < head.size() && head[start] == ' ') ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

RangeFileServer::RangeFileServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Port 0 from the zeroed address lets the system choose; getsockname below reads the choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RangeFileServer::~RangeFileServer() {
  // The order matters. The flag is set first so that the accept loop ends once its socket fails,
  // and joining the acceptor means no worker or socket can be added afterwards. Shutting the open
  // sockets down then wakes workers blocked in recv or send.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock, because each worker takes the mutex in serve() before it ends.
  for (auto& worker : workers_) worker.join();
}

void RangeFileServer::set(const std::string& path, File file) {
  std::lock_guard lock(mutex_);
  // Replaces the whole entry, including statuses and drops not yet used up; the served byte count
  // for the path carries on.
  files_[path] = std::move(file);
}

std::string RangeFileServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::size_t RangeFileServer::served(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = served_.find(path);
  return found == served_.end() ? 0 : found->second;
}

std::vector<std::string> RangeFileServer::request_lines() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RangeFileServer::accept_loop() {
  while (!stopping_) {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    // Held while both lists change, so a worker that finishes at once cannot remove its socket
    // before it has been listed.
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void RangeFileServer::serve(int fd) {
  serve_connection(fd);
  std::lock_guard lock(mutex_);
  // The number leaves the list before the close and under the same lock, so the destructor never
  // shuts down a descriptor the system has since given to something else.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

void RangeFileServer::serve_connection(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t end;
    // A request may arrive in pieces, or with the start of the next one behind it; whatever
    // follows the blank line stays in the buffer for the next round.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // Keeps the last header's own line break (end + 2), which header() needs to find the end of
    // that value, while the erase drops the full four-byte separator.
    const std::string head = buffer.substr(0, end + 2);
    buffer.erase(0, end + 4);
    const std::string line = head.substr(0, head.find("\r\n"));
    const auto first_space = line.find(' ');
    const std::string path = line.substr(first_space + 1, line.find(' ', first_space + 1) - first_space - 1);
    const std::string range = header(head, "range");
    const std::string if_range = header(head, "if-range");

    File file;
    bool found = false;
    int status = 200;
    bool drop = false;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(line + (range.empty() ? "" : " " + range) + (if_range.empty() ? "" : " If-Range: " + if_range));
      auto it = files_.find(path);
      if (it != files_.end()) {
        found = true;
        // Queued statuses go first and use up no drop, so a file with one status and one drop
        // gives an error, then a cut body, then a whole answer. The stored entry is changed before
        // it is copied, so the next request sees what is left.
        if (!it->second.statuses.empty()) {
          status = it->second.statuses.front();
          it->second.statuses.erase(it->second.statuses.begin());
        } else if (it->second.drops > 0) {
          --it->second.drops;
          drop = true;
        }
        file = it->second;
      }
    }
    if (found && file.silent) {
      // Discards input until recv reports the client's close or an error; the destructor's
      // shutdown ends this wait too.
      while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
      }
      return;
    }
    std::string answer;
    if (!found || status != 200) {
      const std::string body = found ? "error\n" : "not found\n";
      answer = "HTTP/1.1 " + std::to_string(found ? status : 404) + " X\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
      if (found && !file.retry_after.empty()) answer += "Retry-After: " + file.retry_after + "\r\n";
      answer += "\r\n" + body;
      if (!send_all(fd, answer.data(), answer.size())) break;
      continue;
    }
    std::size_t from = 0;
    std::size_t last = file.content.empty() ? 0 : file.content.size() - 1;
    bool partial = false;
    // With 10 bytes of content, "bytes=4-" gives 4 to 9 (length 6), "bytes=4-6" gives 3 bytes and
    // "bytes=2-50" is clipped to 2 to 9. "bytes=10-" starts past the end and gets the whole file
    // with status 200, as does an If-Range that differs from the ETag.
    if (range.rfind("bytes=", 0) == 0 && (if_range.empty() || if_range == file.etag) && !file.ignore_ranges) {
      from = std::stoul(range.substr(6));
      partial = from < file.content.size();
      if (const auto dash = range.find('-'); partial && dash != std::string::npos && dash + 1 < range.size()) {
        last = std::min(last, static_cast<std::size_t>(std::stoul(range.substr(dash + 1))));
      }
      if (!partial) from = 0;
    }
    if (!partial) last = file.content.empty() ? 0 : file.content.size() - 1;
    const std::size_t length = file.content.empty() ? 0 : last + 1 - from;
    answer = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    const bool close_delimited = file.claimed_length == kNoLength;
    if (close_delimited) {
      answer += "Connection: close\r\n";
    } else {
      // A claimed length changes only this header; the body still has its real length.
      answer += "Content-Length: " + std::to_string(file.claimed_length ? file.claimed_length : length) + "\r\n";
    }
    if (!file.etag.empty()) answer += "ETag: " + file.etag + "\r\n";
    if (partial) {
      answer += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(last) + "/" +
                std::to_string(file.content.size()) + "\r\n";
    }
    answer += "\r\n";
    if (!send_all(fd, answer.data(), answer.size())) break;
    std::size_t sent = 0;
    // The headers have already announced the body, so stopping at drop_after leaves the client
    // short of what it was promised.
    const std::size_t limit = drop ? std::min(file.drop_after, length) : length;
    bool ok = true;
    const auto started = std::chrono::steady_clock::now();
    while (sent < limit && ok) {
      // Under a pace, about ten steps a second: a slow pace trickles instead of sending a burst
      // and then sleeping for long (which would also hold the server's end).
      const std::size_t pace_now = pace_.load();
      // A pace of 50,000 gives steps of 5,000 bytes; a pace below 10 would divide to 0 and is
      // raised to 1 byte.
      const std::size_t most = pace_now > 0 ? std::clamp<std::size_t>(pace_now / 10, 1, 16 * 1024) : 16 * 1024;
      const std::size_t step = std::min(most, limit - sent);
      ok = send_all(fd, file.content.data() + from + sent, step);
      if (ok) {
        sent += step;
        std::lock_guard lock(mutex_);
        served_[path] += step;
      }
      if (const std::size_t pace = pace_.load(); pace > 0 && ok) {
        // Counted from the start of the body, so time spent sending is not added to the waits:
        // 50,000 bytes at 25,000 a second are due 2 seconds after the start.
        const auto due = started + std::chrono::microseconds(sent * 1'000'000 / pace);
        std::this_thread::sleep_until(due);
      }
      // Checked after each step, so the destructor need not wait for a slow body to finish.
      if (stopping_) ok = false;
    }
    if (drop || !ok || close_delimited) break;
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace nk::test
