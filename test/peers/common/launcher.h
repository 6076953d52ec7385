// What the test peers' launchers share: a free port on 127.0.0.1, a server
// process in a process group of its own, a wait until it answers, plain
// HTTP/1.0 control requests, and a stop that ends the whole group.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/error.h"

namespace peers {

// A port on 127.0.0.1 that was free a moment ago.
base::Result<int> FreeLoopbackPort();

// One plain HTTP/1.0 exchange with 127.0.0.1:port: the whole reply, head and
// body. The peers' control paths need no more than this.
base::Result<std::string> LoopbackExchange(int port, const std::string& request);
base::Result<std::string> LoopbackGet(int port, const std::string& path);
base::Result<std::string> LoopbackPost(int port, const std::string& path, const std::string& contentType,
                                       const std::string& body);
bool Status200(const std::string& reply);
// "HTTP/1.1 404 Not Found"
std::string StatusLine(const std::string& reply);
std::string BodyOf(const std::string& reply);

struct SpawnOptions {
  // argv[0] is looked up on PATH.
  std::vector<std::string> argv;
  // Set for the peer only, over the test binary's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Keeps the peer's stdout and stderr; otherwise both go to /dev/null.
  bool verbose = false;
  // SIGTERM to the peer when the test binary dies (timeout, crash), so that
  // none is left behind. Off for a peer that watches its parent itself.
  bool dieWithParent = true;
  // How Stop asks the peer to go, and how long it waits before SIGKILL.
  int stopSignal = SIGTERM;
  std::chrono::milliseconds stopGrace{5000};
};

// A peer process, leader of its own process group; stopped when dropped.
class PeerProcess {
 public:
  static base::Result<PeerProcess> Spawn(const SpawnOptions& options);

  PeerProcess() = default;
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&& other) noexcept;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Stop(); }

  // True once the peer has exited; reaps it and gives its wait status.
  bool Exited(int* status = nullptr);

  // Sends the stop signal to the group, then SIGKILL after the grace time,
  // and waits for the peer; safe to call more than once.
  void Stop();

 private:
  pid_t pid_ = -1;
  int stopSignal_ = SIGTERM;
  std::chrono::milliseconds stopGrace_{5000};
};

enum class Readiness { kReady, kExited, kTimedOut };

// Asks `ready` every `interval` until it says yes, the peer exits (its wait
// status in `status`) or the deadline passes.
Readiness WaitReady(PeerProcess& process, std::chrono::steady_clock::time_point deadline,
                    std::chrono::milliseconds interval, const std::function<bool()>& ready, int* status = nullptr);

// How to start a peer that serves plain HTTP on a port it is given.
struct LoopbackLaunch {
  // Used in "<name> on port N did not answer within Ns".
  std::string name;
  std::function<SpawnOptions(const std::string& port)> spawn;
  // GET here until `healthy` accepts the reply.
  std::string healthPath;
  std::function<bool(const std::string& reply)> healthy;
  std::chrono::seconds timeout{30};
  // The error when every try exited at start.
  std::string exitedMessage;
};

// A peer serving plain HTTP on 127.0.0.1; the base of the launchers' classes.
class LoopbackPeer {
 public:
  // "http://127.0.0.1:<port>"
  const std::string& Endpoint() const { return endpoint_; }
  int Port() const { return port_; }

  // Stops the server and waits for it; safe to call more than once.
  void Stop() { process_.Stop(); }

 protected:
  // Starts the peer on a free port and waits until it answers. A port can be
  // taken between the probe and the peer's bind, so an exit at start is
  // tried again on another port, a few times.
  static base::Result<LoopbackPeer> Launch(const LoopbackLaunch& launch);

  LoopbackPeer() = default;

  // POSTs `body` to a control path; the reply when its status is 200, else
  // "<what> <path>: <status line>", with the reply's body when `withBody`.
  base::Result<std::string> control(const std::string& what, const std::string& path, const std::string& contentType,
                                    const std::string& body, bool withBody) const;

 private:
  PeerProcess process_;
  int port_ = 0;
  std::string endpoint_;
};

// Runs a shell command (a seeding script against a peer, say): its stdout
// and wait status, -1 when it could not be run.
struct ShellResult {
  std::string output;
  int status = -1;
};
ShellResult RunShell(const std::string& command);

}  // namespace peers
