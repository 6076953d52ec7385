/*
 * Builds the "precheck" subcommand, which works in two stages. A pre-run stage validates AWS-side
 * inputs read straight from the flags globals. It checks the management server AMI only when one
 * was given, always checks the SSH key pair, and runs all validators through one manager, so any
 * failure stops the command. The run stage then loads configs through the shared prologue, with
 * both prologue options set to true. It passes the Zemra module download URL and directories to
 * app::precheck::RunPrecheck.
 */
#include "cmd/quintor/root/precheck/precheck.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "cmd/quintor/root/common/prologue.h"
#include "internal/app/precheck/precheck.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"
#include "pkg/base/print.h"
#include "pkg/validator/validator.h"
#include "internal/pkg/flags/flags.h"

namespace cmd::precheck {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  base::Logger log = fileLogger.With("command", "precheck");
  log.Info("Initializing precheck command");

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "precheck";
  cmd->Short = "precheck determines if the target environment meets the prerequisites for installing Zemra";
  cmd->Long =
      "precheck determines if the target environment meets the prerequisites for\n"
      "installing Zemra. See the ./design/criteria.md documentation for the criteria that\n"
      "the target environment must meet.\n"
      "precheck also checks for the required Zemra IAM resources.\n"
      "The generated Zemra module configuration is written to\n"
      "~/.zemra/<cluster-name>/zemra/main.tf. This module configuration is used by the\n"
      "'apply' command.";
  cmd->Example =
      "# Check the standalone stack zemra-standalone.\n"
      "quintor precheck --cluster zemra-standalone\n"
      "\n"
      "# Check the existing EKS cluster dev-cluster with the SSH key pair dev-cluster-keypair, and generate the\n"
      "# configuration. If the required Zemra IAM resources are missing, precheck will\n"
      "# install them.\n"
      "quintor precheck --cluster=dev-cluster --ssh-key-pair-name=dev-cluster-keypair\n"
      "\n"
      "# Use a custom Zemra Management Server AMI.\n"
      "quintor precheck --cluster=dev-cluster --region=us-west-2 --ssh-key-pair-name=dev-cluster-keypair "
      "--mgmt-server-ami-id=ami-0123456789abcdef0\n"
      "\n"
      "# Use a remote NFS server for HA Zemra (not available for the standalone stack).\n"
      "quintor precheck --cluster=dev-cluster --region=us-west-2 --ssh-key-pair-name=dev-cluster-keypair "
      "--nfs-dns-name=<nfs-dns-name> --nfs-security-group-id=sg-0123456789abcdef0\n";
  // This lambda captures no inputs; it reads flags::MgmtServerAMIID and flags::SSHKeyPairName
  // directly, so it depends on those globals already holding parsed values.
  cmd->PreRunE = [logger, log](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    base::Print("Running validations...\n");
    logger.Info("Running validations");
    log.Info("Running precheck's prerun validations");
    validator::Validations validations;
    // An empty AMI ID queues no access check. For example,
    // --mgmt-server-ami-id=ami-0123456789abcdef0 adds one validator, for two in total, while
    // omitting it leaves only the key pair check.
    if (!flags::MgmtServerAMIID.empty()) {
      validations.push_back(validator::NewAMIAccessValidator(logger, log, flags::MgmtServerAMIID));
    }
    // The key pair validator is queued unconditionally, even when the key pair name is empty.
    validations.push_back(validator::NewAWSSSHKeyPairValidator(logger, log, flags::SSHKeyPairName));
    auto manager = validator::NewValidatorManager(logger, log);
    manager->Append(validations);
    // All queued validators report through one error, which is logged to both the console logger
    // and the file logger before being wrapped.
    if (base::Error err = manager->ValidateAll(c.Context())) {
      logger.Error("Failed at validation(s)", err);
      log.Error("Failed at validation(s)", err);
      return base::Errorf("failed at validation(s): %w", err);
    }
    logger.Info("All validations ran successfully");
    log.Info("All validations ran successfully");
    return {};
  };
  cmd->RunE = [logger, log, inputs](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log.Info("Running precheck command");
    auto pro = common::RunPrologue(c.Context(), logger, log, in.ConfigRoot, in.QuintorVersion,
                                   {"Initializing Zemra configs, modules, etc...", true, true});
    if (!pro) return pro.error();

    const auto& cf = pro->configs;
    // Aggregate order must match app::precheck::Inputs; unlike the other commands, RunPrecheck
    // also receives the console logger.
    app::precheck::Inputs wf{in.QuintorVersion,         in.KubeConfigPath,          cf.ZemraModuleConfigDir,
                             cf.InfraModuleConfigDir,   cf.ZemraModuleDownloadURL, in.HTTPTimeoutDuration};
    if (base::Error err = app::precheck::RunPrecheck(c.Context(), logger, log, pro->isStandaloneFlow, wf)) {
      log.Error("Failed to run precheck", err);
      return base::Errorf("failed to run precheck: %w", err);
    }
    log.Info("Ran precheck command successfully");
    return {};
  };
  // Five flag sets with --cluster and --region required; the root test expects the flag order that
  // these sets produce, so reordering them changes its expectations.
  const std::vector<std::string> sets = {"mgmt-server", "tarvo", "standalone", "tf", "ha"};
  common::AddFlagSetsAndRequired(*cmd, logger, log, sets, {"cluster", "region"});
  log.Info("Merged flag sets into precheck command", {{"flagsets", sets}});
  log.Info("Initialized precheck command successfully");
  return cmd;
}

}  // namespace cmd::precheck
