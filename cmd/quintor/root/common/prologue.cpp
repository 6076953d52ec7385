/*
 * Runs the common start of a workflow run hook. It prints the progress line and forms the
 * per-cluster configs from the config root, the parsed cluster name and the environment. It then
 * decides from the zemra module directory whether this is a standalone stack and creates the
 * Terraform module directories for that flow. Only the module step can fail.
 */
#include "cmd/quintor/root/common/prologue.h"

#include "internal/pkg/flags/flags.h"
#include "internal/pkg/flow/flow.h"
#include "pkg/base/fmt.h"
#include "pkg/base/print.h"
#include "pkg/terraform/modules.h"

namespace cmd::common {

base::Result<PrologueResult> RunPrologue(const base::Context& ctx, const base::Logger& logger,
                                         const base::Logger& fileLogger, const std::string& configRoot,
                                         const std::string& quintorVersion, const PrologueOptions& opts) {
  base::Print(opts.progressLine + "\n");

  PrologueResult r;
  r.configs = configs::NewConfigs(fileLogger, configRoot, flags::ClusterName, quintorVersion, flags::Environment);
  if (opts.logSteps) fileLogger.Info("Formed Zemra configs");

  // The flow must be decided before the module step, which takes it as input.
  r.isStandaloneFlow = flow::DetermineStandaloneFlowFlag(ctx, logger, fileLogger, r.configs.ZemraModuleConfigDir);
  if (opts.logSteps) fileLogger.Info("Determined the flow", {{"is-standalone-flow", r.isStandaloneFlow}});

  if (base::Error err = terraform::InitTerraformModules(fileLogger, r.isStandaloneFlow, r.configs)) {
    fileLogger.Error("Failed to initialize Terraform modules", err);
    return base::Fail(base::Errorf("failed to initialize Terraform modules: %w", err));
  }
  if (opts.logModuleDirs) fileLogger.Info("Initialized Terraform modules");
  return r;
}

}  // namespace cmd::common
