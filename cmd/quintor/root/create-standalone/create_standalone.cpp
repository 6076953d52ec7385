/*
 * Builds the create-standalone subcommand. Its pre-run validates the SSH key pair and, when one is
 * given, the management-server AMI through a validator manager, and any failure stops the parser
 * before the run hook. The run hook skips the shared prologue: it prints its own line naming the
 * stack, forms the configs, creates the module directories with the flow fixed to standalone, and
 * then returns an unavailable-workflow error.
 */
#include "cmd/quintor/root/create-standalone/create_standalone.h"

#include "cmd/quintor/root/common/command_builder.h"
#include "internal/pkg/flags/flags.h"
#include "internal/pkg/flags/persistent.h"
#include "pkg/base/fmt.h"
#include "pkg/base/print.h"
#include "pkg/configs/configs.h"
#include "pkg/validator/validator.h"
#include "pkg/terraform/modules.h"

namespace cmd::createstandalone {

std::unique_ptr<cli::Command> NewCommand(const base::Logger& logger, const base::Logger& fileLogger, Inputs inputs) {
  // The pre-run gives the shared logger its "command" field, so the lines of
  // building the command do not carry it.
  auto log = std::make_shared<base::Logger>(fileLogger);

  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "create-standalone";
  cmd->Short =
      "create-standalone creates an independent stack comprised of a new AWS VPC, EKS cluster and all "
      "infrastructure resources needed to run Zemra.";
  cmd->Example =
      "# Create a standalone stack named 'zemra-standalone' in the 'us-west-1' region. Its VPC and EKS cluster\n"
      "# are named after the stack; the VPC gets the CIDR block 10.0.0.0/16, and the EC2 key pair 'my-dev-key'\n"
      "# gives later access to the Zemra Management Server.\n"
      "quintor create-standalone --cluster=zemra-standalone --vpc-cidr=10.0.0.0/16 --ssh-key-pair-name=my-dev-key "
      "--region=us-west-1\n"
      "\n"
      "# By default the latest Zemra Management Server AMI is used; choose another one with --mgmt-server-ami-id.\n"
      "quintor create-standalone --cluster=zemra-standalone --vpc-cidr=10.0.0.0/16 --ssh-key-pair-name=my-dev-key "
      "--region=us-west-1 --mgmt-server-ami-id=ami-0123456789abcdef0\n"
      "\n"
      "# Load the Zemra Terraform modules from a local directory for an air-gapped installation; otherwise they\n"
      "# are downloaded from the code-hosting site of the release.\n"
      "# Use the 'version' command to see the required Zemra Terraform modules.\n"
      "quintor create-standalone --cluster=zemra-standalone --vpc-cidr=10.0.0.0/16 --ssh-key-pair-name=my-dev-key "
      "--region=us-west-1 --module-src=/path/to/local/module";
  // This hook runs before the parser checks required flags, so an empty key-pair name reaches the
  // validator and fails there.
  cmd->PreRunE = [logger, log](cli::Command& c, const std::vector<std::string>&) -> base::Error {
    *log = log->With("command", "create-standalone");
    log->Info("Running validations for create-standalone command");
    base::Print("Running validations...\n");
    logger.Info("Running validations");
    // The key pair first, then the AMI: the reverse of precheck's order.
    validator::Validations validations = {validator::NewAWSSSHKeyPairValidator(logger, *log, flags::SSHKeyPairName)};
    // The AMI check is added only when an ID was given; otherwise the manager runs the key-pair
    // check alone.
    if (!flags::MgmtServerAMIID.empty()) {
      validations.push_back(validator::NewAMIAccessValidator(logger, *log, flags::MgmtServerAMIID));
    }
    auto manager = validator::NewValidatorManager(logger, *log);
    manager->Append(validations);
    // A failure is logged on both loggers and returned wrapped, which keeps the run hook from
    // running.
    if (base::Error err = manager->ValidateAll(c.Context())) {
      logger.Error("Failed at validation(s)", err);
      log->Error("Failed at validation(s)", err);
      return base::Errorf("failed at validation(s): %w", err);
    }
    log->Info("All validations ran successfully");
    logger.Info("All validations ran successfully");
    return {};
  };
  cmd->RunE = [logger, log, inputs](cli::Command&, const std::vector<std::string>&) -> base::Error {
    const Inputs in = flags::WithParsedPersistentFlags(inputs);
    log->Info("Running create-standalone command");
    base::Print(base::Sprintf("Initializing Zemra configs, modules, etc. for standalone stack %q...\n",
                              flags::ClusterName));
    configs::Configs cf =
        configs::NewConfigs(*log, in.ConfigRoot, flags::ClusterName, in.QuintorVersion, flags::Environment);
    // Passing true fixes the flow as standalone instead of detecting it.
    if (base::Error err = terraform::InitTerraformModules(*log, true, cf)) {
      log->Error("Failed to initialize Terraform modules", err);
      return base::Errorf("failed to initialize Terraform modules: %w", err);
    }
    // The infrastructure module and the workflows join here.
    return base::Errorf("the %s workflow is not available in this build yet", "create-standalone");
  };
  const std::vector<std::string> sets = {"mgmt-server", "tarvo", "standalone", "tf", "kubernetes",
                                         "skip-orv-karpenter"};
  // The parser checks these required marks after the pre-run, so validation errors are reported
  // before a missing --cluster or --region.
  common::AddFlagSetsAndRequired(*cmd, logger, fileLogger, sets, {"cluster", "region", "ssh-key-pair-name"});
  // These build-time lines go to fileLogger and so carry no "command" field.
  fileLogger.Info("Merged flag sets into create-standalone command", {{"flagsets", sets}});
  fileLogger.Info("Initialized create-standalone successfully");
  return cmd;
}

}  // namespace cmd::createstandalone
