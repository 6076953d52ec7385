// The "update-kubeconfig" command: renews a standalone stack's kubeconfig entry.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/duration.h"
#include "pkg/base/log.h"
#include "pkg/cli/command.h"

namespace cmd::updatekubeconfig {

struct Inputs {
  std::string QuintorVersion;
  std::string ConfigRoot;
  std::string KubeConfigPath;
};

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs);

}  // namespace cmd::updatekubeconfig
