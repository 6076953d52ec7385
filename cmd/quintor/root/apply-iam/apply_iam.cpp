/*
 * Builds the apply-iam subcommand. Its run hook runs the shared prologue and then returns an error
 * naming the workflow as unavailable, so even a successful prologue ends the run with exit status
 * 1. The build attaches three flag sets and requires cluster and region.
 */
#include "cmd/quintor/root/apply-iam/apply_iam.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "cmd/quintor/root/common/prologue.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"

namespace cmd::applyiam {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  base::Logger log = fileLogger.With("command", "apply-iam");
  log.Info("Initializing apply-iam command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "apply-iam";
  cmd->Short = "apply-iam installs the Zemra IAM resources if they are missing";
  cmd->RunE = [logger, log, inputs](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    // Flags are parsed only after the command is built, so the parsed persistent values are merged
    // into the captured inputs at run time.
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log.Info("Running apply-iam command");
    auto pro = common::RunPrologue(c.Context(), logger, log, in.ConfigRoot, in.QuintorVersion,
                                   {"Installing Zemra IAM resources if not available.", true, true});
    if (!pro) return pro.error();
    // The cluster description and the Tarvo IAM workflow join here.
    return base::Errorf("the %s workflow is not available in this build yet", "apply-iam");
  };
  common::AddFlagSetsAndRequired(*cmd, logger, log, {"standalone", "mgmt-server", "tf"}, {"cluster", "region"});
  log.Info("Merged flag sets into apply-iam command",
           {{"flagsets", std::vector<std::string>{"standalone", "mgmt-server", "tf"}}});
  log.Info("Initialized apply-iam command successfully");
  return cmd;
}

}  // namespace cmd::applyiam
