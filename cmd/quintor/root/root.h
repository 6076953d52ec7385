// The root command "quintor": persistent flags, the pre-run that builds the
// process-wide clients, and the nine subcommands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"
#include "pkg/cli/command.h"

namespace cmd::root {

struct RootCommand {
  std::unique_ptr<cli::Command> cmd;
  base::Logger logger;
  base::Logger fileLogger;

  // Parses `args` (the command line without the program name) and runs the
  // selected command under `ctx`.
  base::Error Execute(const base::Context& ctx, const base::Logger& fileLogger,
                      const std::vector<std::string>& args);
};

base::Result<std::unique_ptr<RootCommand>> NewRootCommand(const base::Logger& logger,
                                                          const base::Logger& fileLogger,
                                                          const std::string& buildVersion,
                                                          std::string_view manifestReader);

}  // namespace cmd::root
