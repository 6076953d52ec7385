/*
 * Starts moto_front.py through LoopbackPeer::Launch and reaches its control and request-log paths
 * over plain HTTP on 127.0.0.1. Start fills in a LoopbackLaunch whose spawn callback builds the
 * python3 command line for the port it is given.
 */
#include "test/peers/moto-front/moto_front.h"

#include <cstdlib>

#include "pkg/base/fmt.h"

namespace peers {

std::string MotoFrontDir() { return QUINTOR_MOTO_FRONT_DIR; }

base::Result<MotoFront> MotoFront::Start() {
  std::string script = MotoFrontDir() + "/moto_front.py";
  LoopbackLaunch launch;
  launch.name = "moto front";
  // script is captured by reference; Launch calls this only before Start returns.
  launch.spawn = [&script](const std::string& port) {
    SpawnOptions o;
    o.argv = {"python3", script, "-H", "127.0.0.1", "-p", port};
    o.env = {{"MOTO_IAM_LOAD_MANAGED_POLICIES", "true"}};
    o.verbose = std::getenv("QUINTOR_MOTO_VERBOSE") != nullptr;
    return o;
  };
  launch.healthPath = "/moto-front/health";
  launch.healthy = Status200;
  // moto's application loads in the front's own process, which takes longer.
  launch.timeout = std::chrono::seconds(60);
  launch.exitedMessage = base::Errorf("moto front exited at start (python3 %s)", script).Message();
  auto peer = Launch(launch);
  if (!peer) return base::Fail(peer.error());
  return MotoFront(std::move(*peer));
}

base::Error MotoFront::Control(const std::string& path, const std::string& body) const {
  auto reply = control("moto front control", path, "application/json", body, true);
  return reply ? base::Error{} : reply.error();
}

base::Result<nlohmann::json> MotoFront::Requests() const {
  auto reply = LoopbackGet(Port(), "/moto-front/requests");
  if (!reply) return base::Fail(reply.error());
  // A failed reply's error shows only its first 40 bytes.
  if (!Status200(*reply)) return base::Fail(base::Errorf("moto front requests: %s", reply->substr(0, 40)));
  // Parsing without exceptions marks bad input as discarded, so a non-JSON body becomes an error
  // and is not thrown.
  auto j = nlohmann::json::parse(BodyOf(*reply), nullptr, false);
  if (j.is_discarded()) return base::Fail(base::Error::New("moto front requests: not JSON"));
  return j;
}

}  // namespace peers
