#include "test/peers/moto/moto_peer.h"

#include <cstdlib>

namespace peers {

base::Result<MotoServer> MotoServer::Start() {
  LoopbackLaunch launch;
  launch.name = "moto_server";
  launch.spawn = [](const std::string& port) {
    SpawnOptions o;
    o.argv = {"moto_server", "-H", "127.0.0.1", "-p", port};
    o.env = {{"MOTO_IAM_LOAD_MANAGED_POLICIES", "true"}};
    o.verbose = std::getenv("QUINTOR_MOTO_VERBOSE") != nullptr;
    return o;
  };
  // Any answer at all: the emulator has no health path of its own.
  launch.healthPath = "/moto-api/data.json";
  launch.healthy = [](const std::string& reply) { return reply.rfind("HTTP/1.", 0) == 0; };
  launch.timeout = std::chrono::seconds(30);
  launch.exitedMessage = "moto_server exited at start (is it on PATH?)";
  auto peer = Launch(launch);
  if (!peer) return base::Fail(peer.error());
  return MotoServer(std::move(*peer));
}

base::Error MotoServer::Control(const std::string& path, const std::string& body) const {
  auto reply = control("moto control", path, "text/plain", body, false);
  return reply ? base::Error{} : reply.error();
}

}  // namespace peers
