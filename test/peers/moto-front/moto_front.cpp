#include "test/peers/moto-front/moto_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pkg/base/fmt.h"
#include "test/peers/moto/moto_peer.h"

namespace peers {

namespace {

// One plain HTTP/1.0 exchange; the control paths need no more.
base::Result<std::string> roundTrip(int port, const std::string& request) {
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
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = ::write(fd, request.data() + off, request.size() - off);
    if (n <= 0) {
      ::close(fd);
      return base::Fail(base::Errorf("write to 127.0.0.1:%d failed", port));
    }
    off += static_cast<size_t>(n);
  }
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

bool status200(const std::string& reply) {
  return reply.rfind("HTTP/1.1 200", 0) == 0 || reply.rfind("HTTP/1.0 200", 0) == 0;
}

std::string bodyOf(const std::string& reply) {
  auto p = reply.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : reply.substr(p + 4);
}

}  // namespace

std::string MotoFrontDir() { return QUINTOR_MOTO_FRONT_DIR; }

base::Result<MotoFront> MotoFront::Start() {
  std::string script = MotoFrontDir() + "/moto_front.py";
  // A port can be taken between the probe and the front's bind; try a few.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return base::Fail(port.error());
    std::string portText = std::to_string(*port);

    pid_t pid = ::fork();
    if (pid < 0) return base::Fail(base::Errorf("fork: %s", std::strerror(errno)));
    if (pid == 0) {
      ::setpgid(0, 0);
      // A test binary that dies (timeout, crash) must not leave the peer behind.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setenv("MOTO_IAM_LOAD_MANAGED_POLICIES", "true", 1);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0 && !std::getenv("QUINTOR_MOTO_VERBOSE")) {
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
      }
      ::execlp("python3", "python3", script.c_str(), "-H", "127.0.0.1", "-p", portText.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid, pid);

    MotoFront s;
    s.pid_ = pid;
    s.port_ = *port;
    s.endpoint_ = "http://127.0.0.1:" + portText;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        s.pid_ = -1;
        exited = true;
        break;
      }
      auto reply = roundTrip(*port, "GET /moto-front/health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
      if (reply && status200(*reply)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!exited) return base::Fail(base::Errorf("moto front on port %d did not answer within 60s", *port));
  }
  return base::Fail(base::Errorf("moto front exited at start (python3 %s)", script));
}

MotoFront::MotoFront(MotoFront&& other) noexcept
    : pid_(other.pid_), port_(other.port_), endpoint_(std::move(other.endpoint_)) {
  other.pid_ = -1;
}

MotoFront& MotoFront::operator=(MotoFront&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = other.pid_;
    port_ = other.port_;
    endpoint_ = std::move(other.endpoint_);
    other.pid_ = -1;
  }
  return *this;
}

MotoFront::~MotoFront() { Stop(); }

void MotoFront::Stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

base::Error MotoFront::Control(const std::string& path, const std::string& body) const {
  std::string req = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto reply = roundTrip(port_, req);
  if (!reply) return reply.error();
  if (!status200(*reply)) {
    return base::Errorf("moto front control %s: %s %s", path, reply->substr(0, reply->find('\r')), bodyOf(*reply));
  }
  return {};
}

base::Result<nlohmann::json> MotoFront::Requests() const {
  auto reply = roundTrip(port_, "GET /moto-front/requests HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  if (!reply) return base::Fail(reply.error());
  if (!status200(*reply)) return base::Fail(base::Errorf("moto front requests: %s", reply->substr(0, 40)));
  auto j = nlohmann::json::parse(bodyOf(*reply), nullptr, false);
  if (j.is_discarded()) return base::Fail(base::Error::New("moto front requests: not JSON"));
  return j;
}

}  // namespace peers
