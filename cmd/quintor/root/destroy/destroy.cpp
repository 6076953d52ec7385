/*
 * Builds the "destroy" subcommand. When it runs, it loads the cluster's configs through the shared
 * prologue and removes the CNI DaemonSet when the stack is not standalone. It then has
 * app::destroy tear down the Terraform modules. The flow reported by the prologue decides both
 * whether the DaemonSet step runs and the mode passed to RunDestroy.
 */
#include "cmd/quintor/root/destroy/destroy.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "cmd/quintor/root/common/prologue.h"
#include "internal/app/destroy/destroy.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"
#include "pkg/base/print.h"

namespace cmd::destroy {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  base::Logger log = fileLogger.With("command", "destroy");
  log.Info("Initializing destroy command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "destroy";
  cmd->Short = "destroy deletes the Zemra installation";
  cmd->Example =
      "# Destroy the standalone stack zemra-standalone. This deletes all VPC and EKS resources, including Zemra.\n"
      "quintor destroy --cluster=zemra-standalone\n"
      "\n"
      "# Remove the Zemra installation from the existing EKS cluster zemra-eks. The cluster itself stays intact.\n"
      "quintor destroy --cluster=zemra-eks";
  cmd->RunE = [logger, log, inputs](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    // The captured inputs were filled when the command tree was built, before the command line was
    // parsed, so the run works on the copy returned by WithParsedPersistentFlags.
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log.Info("Running destroy command");
    auto pro = common::RunPrologue(c.Context(), logger, log, in.ConfigRoot, in.QuintorVersion,
                                   {"Initializing Zemra configs, modules, etc...", false, false});
    if (!pro) return pro.error();

    // Only the non-standalone flow deletes the DaemonSet, and it does so before Terraform runs, so
    // a failure here returns before any module is removed.
    if (!pro->isStandaloneFlow) {
      if (base::Error err = app::destroy::DeleteCNIDaemonSet(c.Context(), logger, log)) {
        log.Error("Failed to delete CNI's DaemonSet", err);
        return base::Errorf("failed to delete CNI's DaemonSet: %w", err);
      }
    }
    base::Print(base::Sprintf("Removing Zemra Terraform modules at %s...\n", pro->configs.ConfigDir));
    const auto& cf = pro->configs;
    app::destroy::Inputs wf{in.KubeConfigPath,           cf.ConfigDir,           cf.IAMModuleConfigDir,
                            cf.ZemraModuleConfigDir,     cf.NuvoKarpenterModuleConfigDir,
                            cf.InfraModuleConfigDir,     in.HTTPTimeoutDuration};
    if (base::Error err = app::destroy::RunDestroy(c.Context(), log, pro->isStandaloneFlow, wf)) {
      // The same hint goes to the file log and to the terminal, since a partial teardown can leave
      // resources behind and re-running is the suggested way out.
      const char* hint =
          "Terraform didn't exit cleanly. Some resources may still exist. Try re-running the 'destroy' command.";
      log.Error(hint, err);
      base::Print(std::string(hint) + "\n");
      return base::Errorf("failed to destroy : %w", err);
    }
    return {};
  };
  // Attaches the standalone and destroy flag sets and marks only --cluster as required.
  common::AddFlagSetsAndRequired(*cmd, logger, log, {"standalone", "destroy"}, {"cluster"});
  return cmd;
}

}  // namespace cmd::destroy
