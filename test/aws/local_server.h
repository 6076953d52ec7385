// A small HTTP server on 127.0.0.1 for the tests of endpoints that have no
// emulator here (container and instance metadata credentials, SSO, faults).
// Each request is answered by the handler and the connection closed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/http/client.h"

namespace testpeer {

// One request as the server parsed it, recorded before the handler runs; headers keep the order
// and spelling in which they arrived.
struct Received {
  std::string method;
  std::string target;  // path and query
  http::Headers headers;
  std::string body;

  // Matches names without regard to case and returns the first match, or an empty string when
  // absent, so a missing header and an empty one look the same to callers.
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return {};
  }
};

struct Reply {
  int status = 200;
  http::Headers headers;
  std::string body;
};

class LocalServer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  // Binding to loopback with port 0 lets the kernel choose a free port, which getsockname reads
  // back into port_; listen runs before the thread starts, so URL() is usable as soon as the
  // constructor returns.
  explicit LocalServer(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 64);
    thread_ = std::thread([this] { loop(); });
  }
  // The loop sees stop_ within one 20 ms poll timeout, so join returns promptly unless a handler
  // is still running; the listening socket is closed only after the thread has stopped using it.
  ~LocalServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, because the server thread may append while a test reads.
  std::vector<Received> Requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> l(mu_);
    return received_.size();
  }

 private:
  // Polling with a timeout instead of blocking in accept lets stop_ be rechecked; connections are
  // served one at a time on this thread, so a handler that blocks holds back every later request.
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    std::string data;
    char buf[8192];
    size_t headerEnd = std::string::npos;
    // Bytes read past the blank line already belong to the body; they are kept in data and split
    // off after the head is parsed.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    Received r;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // The target lies between the first and last spaces: "GET /a?b=1 HTTP/1.1" gives method "GET"
    // and target "/a?b=1".
    size_t s1 = first.find(' '), s2 = first.rfind(' ');
    r.method = first.substr(0, s1);
    r.target = first.substr(s1 + 1, s2 - s1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    size_t contentLength = 0;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string k = line.substr(0, colon), v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        if (strcasecmp(k.c_str(), "Content-Length") == 0) contentLength = std::stoul(v);
        r.headers.emplace_back(k, v);
      }
      // Skips the CRLF; on the last line e equals head.size(), so pos passes the end and the loop
      // stops.
      pos = e + 2;
    }
    r.body = data.substr(headerEnd + 4);
    // Reads on until Content-Length bytes are in hand; with no such header contentLength stays 0
    // and only the bytes already read are kept.
    while (r.body.size() < contentLength) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      r.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before the handler runs, so Count() already includes a request whose handler is
      // still waiting.
      received_.push_back(r);
    }
    Reply rep = handler_(r);
    // The reason phrase is a fixed placeholder; only the number carries the status, and
    // Connection: close matches closing the socket after each reply.
    std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " X\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(rep.body.size()) + "\r\n";
    for (const auto& [k, v] : rep.headers) out += k + ": " + v + "\r\n";
    out += "\r\n" + rep.body;
    // write may accept only part of the buffer, so it is repeated from the offset until all is
    // sent or it fails.
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = ::write(c, out.data() + off, out.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Received> received_;
};

}  // namespace testpeer
