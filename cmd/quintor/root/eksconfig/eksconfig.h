// The "eksconfig" command: configures an EKS cluster for Zemra.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/duration.h"
#include "pkg/base/log.h"
#include "pkg/cli/command.h"

namespace cmd::eksconfig {

struct Inputs {
  std::string QuintorVersion;
  std::string ConfigRoot;
  std::string KubeConfigPath;
  base::Duration ApplyTimeoutDuration{};
  base::Duration HTTPTimeoutDuration{};
};

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs);

}  // namespace cmd::eksconfig
