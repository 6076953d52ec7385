// The process-wide Terraform client: where the terraform program is and
// the loggers the runner writes to.
#pragma once

#include <optional>
#include <string>

#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace terraform {

struct Client {
  std::string tfBinPath;
  base::Logger log;         // the console logger; the runner never writes to it
  base::Logger fileLogger;  // every runner operation logs here
};

// Looks "terraform" up on the search path and, the first time it succeeds,
// fills the process-wide client.
base::Error InitClient(const base::Logger& logger, const base::Logger& fileLogger);

// The process-wide client; empty until InitClient has succeeded.
const std::optional<Client>& GetClient();

}  // namespace terraform
