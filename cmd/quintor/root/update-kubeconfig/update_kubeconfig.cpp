/*
 * Builds the "update-kubeconfig" subcommand, which works only on standalone stacks. Instead of the
 * shared prologue, it builds the configs itself from the cluster name and environment flags. It
 * judges the flow from the Zemra module directory and initializes the Terraform modules. It then
 * has app::updatekubeconfig write the cluster entry into the kubeconfig file, using the infra
 * module directory.
 */
#include "cmd/quintor/root/update-kubeconfig/update_kubeconfig.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "internal/app/update-kubeconfig/update_kubeconfig.h"
#include "internal/pkg/flags/flags.h"
#include "internal/pkg/flags/persistent.h"
#include "internal/pkg/flow/flow.h"
#include "pkg/base/fmt.h"
#include "pkg/base/print.h"
#include "pkg/configs/configs.h"
#include "pkg/terraform/modules.h"

namespace cmd::updatekubeconfig {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  base::Logger log = fileLogger.With("command", "update-kubeconfig");
  log.Info("Initializing update-kubeconfig command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "update-kubeconfig";
  cmd->Short =
      "update-kubeconfig updates the target kubeconfig file with the new standalone EKS cluster information";
  cmd->Long =
      "update-kubeconfig writes the standalone EKS cluster's information into the kubeconfig file and renews\n"
      "the STS token used to reach the cluster.\n"
      "By default, the EKS token used to access the standalone EKS cluster expired after\n"
      "60 minutes, after which every request to the cluster fails with a server-side 'Unauthorized' error.";
  cmd->Example =
      "# Generate a new EKS token and use it with your existing 'kubeconfig' file\n"
      "quintor update-kubeconfig --cluster=<existing_stack_name>";
  cmd->RunE = [logger, log, inputs](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    // Only the refreshed copy is used below; the captured inputs were filled before parsing.
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log.Info("Running update-kubeconfig command");
    base::Print(base::Sprintf("Initializing Zemra configs, modules, etc. for standalone stack %q...\n",
                              flags::ClusterName));
    // Configs come from the config root, the version, and the global cluster and environment
    // flags, the same call shape the version command uses.
    configs::Configs cf =
        configs::NewConfigs(log, in.ConfigRoot, flags::ClusterName, in.QuintorVersion, flags::Environment);
    // The flow is judged from the Zemra module config directory; any non-standalone result ends
    // the command before Terraform modules are touched.
    bool isStandaloneFlow = flow::DetermineStandaloneFlowFlag(c.Context(), logger, log, cf.ZemraModuleConfigDir);
    if (!isStandaloneFlow) {
      return base::Errorf("not a standalone flow. Note: %q only works with standalone stack", "update-kubeconfig");
    }
    // Runs after the flow check and before the kubeconfig write, so a failure here returns without
    // writing the kubeconfig file.
    if (base::Error err = terraform::InitTerraformModules(log, true, cf)) {
      log.Error("Failed to initialize Terraform modules", err);
      return base::Errorf("failed to initialize Terraform modules: %w", err);
    }
    base::Print(base::Sprintf("Updating kubeconfig file at %s...\n", in.KubeConfigPath));
    app::updatekubeconfig::Inputs wf{in.KubeConfigPath, cf.InfraModuleConfigDir};
    if (base::Error err = app::updatekubeconfig::RunUpdateKubeConfig(c.Context(), log, wf)) {
      log.Error("Failed to update kube config", err);
      return base::Errorf("failed to update kube config: %w", err);
    }
    return {};
  };
  // Unlike the other commands, this one passes its own format string for the required-flag error.
  common::AddFlagSetsAndRequired(*cmd, logger, log, {"standalone"}, {"cluster"},
                                 "failed to mark flag as required: %v");
  return cmd;
}

}  // namespace cmd::updatekubeconfig
