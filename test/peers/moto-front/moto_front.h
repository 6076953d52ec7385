// Starts the AWS test peer with its gap-filling front (moto's application in
// the front's own process) on 127.0.0.1 on a free port, waits until it
// answers and stops it cleanly when dropped. Same shape as MotoServer, plus
// the front's control paths (faults, page sizes, cluster overrides, the log
// of requests received).
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/base/error.h"

namespace peers {

class MotoFront {
 public:
  // Starts moto_front.py with the machine's python3 and AWS-managed IAM policies loaded.
  static base::Result<MotoFront> Start();

  MotoFront(MotoFront&& other) noexcept;
  MotoFront& operator=(MotoFront&& other) noexcept;
  MotoFront(const MotoFront&) = delete;
  MotoFront& operator=(const MotoFront&) = delete;
  ~MotoFront();

  // "http://127.0.0.1:<port>"
  const std::string& Endpoint() const { return endpoint_; }
  int Port() const { return port_; }

  // POSTs `body` to a control path ("/moto-api/reset", "/moto-front/faults", ...).
  base::Error Control(const std::string& path, const std::string& body = "") const;
  base::Error Control(const std::string& path, const nlohmann::json& body) const { return Control(path, body.dump()); }

  // Shorthands for the front's controls.
  base::Error Fault(const nlohmann::json& rule) const { return Control("/moto-front/faults", rule); }
  base::Error PageSizes(const nlohmann::json& sizes) const { return Control("/moto-front/page-sizes", sizes); }
  base::Error ClearRequests() const { return Control("/moto-front/requests/clear", std::string("{}")); }
  // The requests received since the last clear: [{"service","operation","region","method","path","params"}].
  base::Result<nlohmann::json> Requests() const;

  // Stops the server and waits for it; safe to call more than once.
  void Stop();

 private:
  MotoFront() = default;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string endpoint_;
};

// The folder of moto_front.py and seeding.py.
std::string MotoFrontDir();

}  // namespace peers
