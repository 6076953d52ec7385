/*
 * Builds the "post-install" subcommand. It loads the cluster's configs through the shared prologue
 * and passes several values to app::postinstall::RunPostInstall: the kubeconfig path, three module
 * directories, the HTTP timeout, and whether the stack is standalone.
 */
#include "cmd/quintor/root/post-install/post_install.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "cmd/quintor/root/common/prologue.h"
#include "internal/app/post-install/post_install.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"

namespace cmd::postinstall {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  base::Logger log = fileLogger.With("command", "post-install");
  log.Info("Initializing post-install command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "post-install";
  cmd->Short = "post-install runs a series of post installation checks to ensure service readiness.";
  cmd->Example =
      "# Check the Zemra installation of the standalone stack zemra-standalone, with the SSH user and private\n"
      "# key that belong to the SSH key pair of the installation.\n"
      "quintor post-install --cluster zemra-standalone --ssh-username rocky --ssh-private-key-file ~/.ssh/id_rsa.pem";
  cmd->RunE = [logger, log, inputs](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log.Info("Running post-install command");
    auto pro = common::RunPrologue(c.Context(), logger, log, in.ConfigRoot, in.QuintorVersion,
                                   {"Initializing Zemra configs, modules, etc...", false, false});
    if (!pro) return pro.error();

    const auto& cf = pro->configs;
    // Aggregate order must match app::postinstall::Inputs; here the infra directory comes before
    // the Zemra one, unlike in eksconfig, so copying a field list between commands is not safe.
    app::postinstall::Inputs wf{in.KubeConfigPath, cf.InfraModuleConfigDir, cf.ZemraModuleConfigDir,
                                cf.NuvoKarpenterModuleConfigDir, in.HTTPTimeoutDuration};
    if (base::Error err = app::postinstall::RunPostInstall(c.Context(), log, pro->isStandaloneFlow, wf)) {
      log.Error("Failed to run post-install", err);
      return base::Errorf("failed to run post-install: %w", err);
    }
    return {};
  };
  // Besides --cluster, both SSH flags from the ssh set are marked required; the root test expects
  // this exact order of required names.
  common::AddFlagSetsAndRequired(*cmd, logger, log, {"standalone", "ssh"},
                                 {"ssh-username", "ssh-private-key-file", "cluster"});
  return cmd;
}

}  // namespace cmd::postinstall
