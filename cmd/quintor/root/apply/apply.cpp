/*
 * Builds the apply subcommand. Its run hook merges in the parsed persistent flags and runs the
 * shared prologue, which prints the progress line and creates the module directories. It then
 * passes the kubeconfig path, the two module directories, the HTTP timeout and the flow decision
 * to the apply workflow. Workflow errors are logged and returned wrapped, so they reach main as
 * exit status 1.
 */
#include "cmd/quintor/root/apply/apply.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "cmd/quintor/root/common/prologue.h"
#include "internal/app/apply/apply.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"

namespace cmd::apply {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  base::Logger log = fileLogger.With("command", "apply");
  log.Info("Initializing apply command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "apply";
  cmd->Short = "apply installs Zemra.";
  cmd->Example =
      "# Install the Zemra Management Server through the 'zemra' module into the VPC of the existing EKS cluster\n"
      "# named dev-cluster, from the module configuration that the 'precheck' command generated.\n"
      "# It uses the module configuration at ~/.zemra/<cluster_name>/zemra/main.tf,\n"
      "quintor apply --cluster dev-cluster\n"
      "\n"
      "# Re-apply the 'zemra' module to the standalone stack zemra-standalone to find drift between the\n"
      "# Terraform state and the real resources.\n"
      "quintor apply --cluster zemra-standalone";
  cmd->RunE = [logger, log, inputs](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log.Info("Running apply command");
    auto pro = common::RunPrologue(c.Context(), logger, log, in.ConfigRoot, in.QuintorVersion,
                                   {"Initializing Zemra configs, modules, etc...", true, true});
    if (!pro) return pro.error();

    // The module directories come from the prologue's configs, which were built from the cluster
    // name parsed from the flags.
    app::apply::Inputs wf{in.KubeConfigPath, pro->configs.ZemraModuleConfigDir, pro->configs.InfraModuleConfigDir,
                          in.HTTPTimeoutDuration};
    if (base::Error err = app::apply::RunApply(c.Context(), log, pro->isStandaloneFlow, wf)) {
      log.Error("Failed to run apply command", err);
      return base::Errorf("failed to run apply command: %w", err);
    }
    log.Info("Ran apply command successfully");
    return {};
  };
  // Neither merged set defines --region, which is why the tests see apply reject it as an unknown
  // flag.
  common::AddFlagSetsAndRequired(*cmd, logger, log, {"standalone", "tf"}, {"cluster"});
  log.Info("Merged flag sets into apply command", {{"flagsets", std::vector<std::string>{"standalone", "tf"}}});
  log.Info("Initialized apply command successfully");
  return cmd;
}

}  // namespace cmd::apply
