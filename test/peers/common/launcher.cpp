#include "test/peers/common/launcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "pkg/base/fmt.h"

extern char** environ;

namespace peers {

// Binding port 0 lets the kernel choose the port, and getsockname reads it back. The socket is
// closed before returning, so the port can be taken again before the peer binds it.
base::Result<int> FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Errorf("socket: %s", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close, which may overwrite it.
    int e = errno;
    ::close(fd);
    return base::Fail(base::Errorf("bind 127.0.0.1:0: %s", std::strerror(e)));
  }
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

base::Result<std::string> LoopbackExchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Errorf("socket: %s", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(base::Errorf("connect 127.0.0.1:%d: %s", port, std::strerror(e)));
  }
  // write may accept only part of the buffer, so this loops until every byte has gone. Zero or a
  // negative count fails the exchange.
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::write(fd, request.data() + off, request.size() - off);
    if (n <= 0) {
      ::close(fd);
      return base::Fail(base::Errorf("write to 127.0.0.1:%d failed", port));
    }
    off += static_cast<size_t>(n);
  }
  // Reads until the peer closes the connection, as an HTTP/1.0 server does after its reply. A read
  // error also ends the loop, and whatever arrived so far is returned.
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<std::string> LoopbackGet(int port, const std::string& path) {
  return LoopbackExchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

base::Result<std::string> LoopbackPost(int port, const std::string& path, const std::string& contentType,
                                       const std::string& body) {
  return LoopbackExchange(port, "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// rfind with position 0 is a prefix test, so only a status line at the very start counts, for
// either HTTP version.
bool Status200(const std::string& reply) {
  return reply.rfind("HTTP/1.1 200", 0) == 0 || reply.rfind("HTTP/1.0 200", 0) == 0;
}

// With no '\r' in the reply, find gives npos and the whole reply is returned.
std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find('\r')); }

// The body starts after the first blank line, 4 bytes past its start. A reply with no blank line
// gives an empty body.
std::string BodyOf(const std::string& reply) {
  auto p = reply.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

base::Result<PeerProcess> PeerProcess::Spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return base::Fail(base::Error::New("peer: no program to run"));
  // Everything the child needs is built before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<std::string> envText;
  // Keeps each inherited variable unless an override's key plus '=' prefixes it. For example, an
  // override of PATH drops "PATH=/usr/bin" but keeps "PATHEXT=x". The overrides are then appended.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& [k, v] : options.env) overridden = overridden || entry.rfind(k + "=", 0) == 0;
    if (!overridden) envText.push_back(std::move(entry));
  }
  for (const auto& [k, v] : options.env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  // argv is copied because execvpe needs non-const char pointers. The copies must outlive fork,
  // since the child's pointers point into these strings.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return base::Fail(base::Errorf("fork: %s", std::strerror(errno)));
  // The child puts itself in a new group whose id is its own pid, so that the parent's kill(-pid)
  // reaches it and anything it starts.
  if (pid == 0) {
    ::setpgid(0, 0);
    if (options.dieWithParent) ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      if (!options.verbose) {
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
      }
      // devnull is closed only when it is not one of the standard descriptors it was just copied
      // onto.
      if (devnull > STDERR_FILENO) ::close(devnull);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Also in the parent, so that a Stop right away finds the group.
  ::setpgid(pid, pid);
  PeerProcess p;
  p.pid_ = pid;
  p.stopSignal_ = options.stopSignal;
  p.stopGrace_ = options.stopGrace;
  return p;
}

// Setting the source's pid to -1 turns its destructor's Stop into a no-op, so only one object ever
// signals or reaps the process.
PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(other.pid_), stopSignal_(other.stopSignal_), stopGrace_(other.stopGrace_) {
  other.pid_ = -1;
}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
  if (this != &other) {
    // Any process this object already holds is stopped before it takes the other one's.
    Stop();
    pid_ = other.pid_;
    stopSignal_ = other.stopSignal_;
    stopGrace_ = other.stopGrace_;
    other.pid_ = -1;
  }
  return *this;
}

bool PeerProcess::Exited(int* status) {
  if (pid_ <= 0) return true;
  int st = 0;
  // WNOHANG returns 0 while the child runs. Only a return equal to pid_ means it was reaped; an
  // error also returns false.
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
  pid_ = -1;
  if (status) *status = st;
  return true;
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, stopSignal_);
  auto deadline = std::chrono::steady_clock::now() + stopGrace_;
  int status = 0;
  // Polls every 10 ms. Once the grace time is spent, SIGKILL goes to the group and a blocking
  // waitpid reaps the leader. A waitpid error also ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

Readiness WaitReady(PeerProcess& process, std::chrono::steady_clock::time_point deadline,
                    std::chrono::milliseconds interval, const std::function<bool()>& ready, int* status) {
  // An exit is checked before readiness, so a peer that dies is reported as exited even if the
  // probe would pass. A deadline already past returns kTimedOut without probing.
  while (std::chrono::steady_clock::now() < deadline) {
    if (process.Exited(status)) return Readiness::kExited;
    if (ready()) return Readiness::kReady;
    std::this_thread::sleep_for(interval);
  }
  return Readiness::kTimedOut;
}

base::Result<LoopbackPeer> LoopbackPeer::Launch(const LoopbackLaunch& launch) {
  // Only an exit at start tries again on a new port. A timeout or a failed spawn returns at once.
  // After three exits, exitedMessage is the error.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return base::Fail(port.error());
    std::string portText = std::to_string(*port);
    auto process = PeerProcess::Spawn(launch.spawn(portText));
    if (!process) return base::Fail(process.error());

    LoopbackPeer peer;
    peer.process_ = std::move(*process);
    peer.port_ = *port;
    peer.endpoint_ = "http://127.0.0.1:" + portText;
    auto deadline = std::chrono::steady_clock::now() + launch.timeout;
    auto answered = [&] {
      auto reply = LoopbackGet(*port, launch.healthPath);
      return reply && launch.healthy(*reply);
    };
    switch (WaitReady(peer.process_, deadline, std::chrono::milliseconds(50), answered)) {
      case Readiness::kReady:
        return peer;
      case Readiness::kExited:
        // The failed peer is destroyed here. Its process was already reaped, so Stop does nothing.
        continue;
      case Readiness::kTimedOut:
        return base::Fail(base::Errorf("%s on port %d did not answer within %ds", launch.name, *port,
                                       static_cast<int>(launch.timeout.count())));
    }
  }
  return base::Fail(base::Error::New(launch.exitedMessage));
}

base::Result<std::string> LoopbackPeer::control(const std::string& what, const std::string& path,
                                                const std::string& contentType, const std::string& body,
                                                bool withBody) const {
  auto reply = LoopbackPost(port_, path, contentType, body);
  if (!reply) return base::Fail(reply.error());
  // A reply that is not 200 becomes an error of the form "<what> <path>: <status line>", with the
  // body appended when withBody is set.
  if (!Status200(*reply)) {
    if (withBody) return base::Fail(base::Errorf("%s %s: %s %s", what, path, StatusLine(*reply), BodyOf(*reply)));
    return base::Fail(base::Errorf("%s %s: %s", what, path, StatusLine(*reply)));
  }
  return reply;
}

// Only stdout is captured. If popen fails, output stays empty and status stays -1. Otherwise
// status is pclose's wait status.
ShellResult RunShell(const std::string& command) {
  ShellResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

}  // namespace peers
