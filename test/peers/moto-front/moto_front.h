// Starts the AWS test peer with its gap-filling front (moto's application in
// the front's own process) on 127.0.0.1 on a free port, waits until it
// answers and stops it cleanly when dropped. Same shape as MotoServer, plus
// the front's control paths (faults, page sizes, cluster overrides, the log
// of requests received).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/base/error.h"
#include "test/peers/common/launcher.h"

namespace peers {

// Endpoint(), Port() and Stop() come from LoopbackPeer.
class MotoFront : public LoopbackPeer {
 public:
  // Starts moto_front.py with the machine's python3 and AWS-managed IAM policies loaded.
  static base::Result<MotoFront> Start();

  // POSTs `body` to a control path ("/moto-api/reset", "/moto-front/faults", ...).
  base::Error Control(const std::string& path, const std::string& body = "") const;
  base::Error Control(const std::string& path, const nlohmann::json& body) const { return Control(path, body.dump()); }

  // Shorthands for the front's controls.
  base::Error Fault(const nlohmann::json& rule) const { return Control("/moto-front/faults", rule); }
  base::Error PageSizes(const nlohmann::json& sizes) const { return Control("/moto-front/page-sizes", sizes); }
  base::Error ClearRequests() const { return Control("/moto-front/requests/clear", std::string("{}")); }
  // The requests received since the last clear: [{"service","operation","region","method","path","params"}].
  base::Result<nlohmann::json> Requests() const;

 private:
  explicit MotoFront(LoopbackPeer peer) : LoopbackPeer(std::move(peer)) {}
};

// The folder of moto_front.py and seeding.py.
std::string MotoFrontDir();

}  // namespace peers
