/*
 * Creates a cluster's Terraform module directories, along with any missing parents, and logs the
 * outcome to the file logger.
 */
#include "pkg/terraform/modules.h"

#include <string>
#include <vector>

#include "pkg/base/fmt.h"
#include "pkg/base/path.h"

namespace terraform {

base::Error InitTerraformModules(const base::Logger& fileLogger, bool enableInfra,
                                 const configs::Configs& configs) {
  // The directories are created in this order: Zemra, IAM, NuvoKarpenter, then infra. An error
  // leaves every later directory uncreated.
  std::vector<std::string> dirs = {configs.ZemraModuleConfigDir, configs.IAMModuleConfigDir,
                                   configs.NuvoKarpenterModuleConfigDir};
  if (enableInfra) dirs.push_back(configs.InfraModuleConfigDir);
  // Every log line after this point carries the full directory list.
  base::Logger log = fileLogger.With("module-dir-list", dirs);

  for (const std::string& dir : dirs) {
    // Directories that already exist do not cause an error, and 0750 is the widest mode they get.
    if (base::Error err = base::MkdirAll(dir, 0750)) {
      log.Error("Failed to created module directory", err, {{"current-directory", dir}});
      return base::Errorf("failed to create directory %q: %v", dir, err);
    }
  }
  log.Info("Created module directories successfully");
  return {};
}

}  // namespace terraform
