// The "version" command: the build, the toolchain and the module sources.
#pragma once

#include <memory>
#include <string>

#include "pkg/base/log.h"
#include "pkg/cli/command.h"

namespace cmd::version {

struct Inputs {
  std::string QuintorVersion;
  std::string ToolchainVersion;
  std::string OS;
  std::string Arch;
  std::string ConfigRoot;
};

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs);

}  // namespace cmd::version
