/*
 * Builds the "eksconfig" subcommand. When it runs, it refreshes the captured inputs from the
 * parsed persistent flags and runs the shared prologue, which loads the cluster's configs and
 * reports whether the stack is standalone. It then passes the module directories, the
 * NuvoKarpenter module download URL and both timeouts to app::eksconfig::RunEKSConfig. Unlike
 * destroy and post-install, it passes true as the first prologue option.
 */
#include "cmd/quintor/root/eksconfig/eksconfig.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "cmd/quintor/root/common/prologue.h"
#include "internal/app/eksconfig/eksconfig.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"

namespace cmd::eksconfig {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  base::Logger log = fileLogger.With("command", "eksconfig");
  log.Info("Initializing eksconfig command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "eksconfig";
  cmd->Short = "eksconfig configures an EKS cluster to integrate with Zemra.";
  cmd->Example =
      "# Apply the Zemra EKS configuration to the cluster dev-cluster: create the access entries for the Zemra\n"
      "# controller and worker IAM roles, set node-group affinity on the AWS CNI & CSI DaemonSets, install\n"
      "# the Orv AWS CNI & CSI DaemonSets, and installing NuvoKarpenter.\n"
      "quintor eksconfig --cluster dev-cluster\n"
      "\n"
      "\n"
      "# Re-apply the Zemra EKS configuration to the standalone stack zemra-standalone to find drift.\n"
      "quintor eksconfig --cluster zemra-standalone";
  cmd->RunE = [logger, log, inputs](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log.Info("Running eksconfig command");
    auto pro = common::RunPrologue(c.Context(), logger, log, in.ConfigRoot, in.QuintorVersion,
                                   {"Initializing Zemra configs, modules, etc...", true, false});
    if (!pro) return pro.error();

    const auto& cf = pro->configs;
    // Field order must match app::eksconfig::Inputs, which is aggregate-initialized here; swapping
    // two of the strings or the two durations would still compile and silently misroute values.
    app::eksconfig::Inputs wf{in.QuintorVersion,
                              in.KubeConfigPath,
                              cf.ZemraModuleConfigDir,
                              cf.NuvoKarpenterModuleConfigDir,
                              cf.InfraModuleConfigDir,
                              cf.NuvoKarpenterModuleDownloadURL,
                              in.ApplyTimeoutDuration,
                              in.HTTPTimeoutDuration};
    // The standalone flag from the prologue is passed through unchanged, so the same command
    // serves both standalone stacks and existing EKS clusters.
    if (base::Error err = app::eksconfig::RunEKSConfig(c.Context(), log, pro->isStandaloneFlow, wf)) {
      log.Error("Failed to configure EKS", err);
      return base::Errorf("failed to configure EKS: %w", err);
    }
    log.Info("Ran eksconfig command successfully");
    return {};
  };
  // The list is kept in a variable so the logged flag sets always match the ones attached; only
  // --cluster is required.
  const std::vector<std::string> sets = {"standalone", "tf", "kubernetes", "skip-orv-karpenter"};
  common::AddFlagSetsAndRequired(*cmd, logger, log, sets, {"cluster"});
  log.Info("Merged flag sets into eksconfig command", {{"flagsets", sets}});
  log.Info("Initialized eksconfig command successfully");
  return cmd;
}

}  // namespace cmd::eksconfig
