// Starts moto_server, the AWS emulator, on 127.0.0.1 on a free port for the
// tests, waits until it answers and stops it cleanly when dropped.
#pragma once

#include <string>

#include "pkg/base/error.h"
#include "test/peers/common/launcher.h"

namespace peers {

// Endpoint(), Port() and Stop() come from LoopbackPeer.
class MotoServer : public LoopbackPeer {
 public:
  // Starts moto_server (found on PATH) with AWS-managed IAM policies loaded.
  static base::Result<MotoServer> Start();

  // POSTs to one of the emulator's control paths ("/moto-api/reset", ...).
  base::Error Control(const std::string& path, const std::string& body = "") const;

 private:
  explicit MotoServer(LoopbackPeer peer) : LoopbackPeer(std::move(peer)) {}
};

}  // namespace peers
