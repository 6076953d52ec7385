// Starts moto_server, the AWS emulator, on 127.0.0.1 on a free port for the
// tests, waits until it answers and stops it cleanly when dropped.
#pragma once

#include <sys/types.h>

#include <string>

#include "pkg/base/error.h"

namespace peers {

class MotoServer {
 public:
  // Starts moto_server (found on PATH) with AWS-managed IAM policies loaded.
  static base::Result<MotoServer> Start();

  MotoServer(MotoServer&& other) noexcept;
  MotoServer& operator=(MotoServer&& other) noexcept;
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;
  ~MotoServer();

  // "http://127.0.0.1:<port>"
  const std::string& Endpoint() const { return endpoint_; }
  int Port() const { return port_; }

  // POSTs to one of the emulator's control paths ("/moto-api/reset", ...).
  base::Error Control(const std::string& path, const std::string& body = "") const;

  // Stops the server and waits for it; safe to call more than once.
  void Stop();

 private:
  MotoServer() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string endpoint_;
};

// A port on 127.0.0.1 that was free a moment ago.
base::Result<int> FreeLoopbackPort();

}  // namespace peers
